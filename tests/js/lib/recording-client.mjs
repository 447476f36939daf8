// A real supabase-js client whose requests are recorded instead of sent.
import { createClient } from '@supabase/supabase-js';

export function recordingClient() {
  const requests = [];
  const fetch = async (input, init = {}) => {
    const url = new URL(String(input?.url ?? input));
    requests.push({
      method: init.method ?? 'GET',
      url,
      headers: new Headers(init.headers),
      body: init.body ? JSON.parse(init.body) : undefined,
    });
    return new Response('[]', { status: 200, headers: { 'content-type': 'application/json' } });
  };
  const client = createClient('http://data.test', 'anon-key', {
    global: { fetch },
    auth: { persistSession: false, autoRefreshToken: false },
    // Node 20 has no WebSocket; realtime is never used by these clients.
    realtime: { transport: class NoSocket {} },
  });
  return { client, requests };
}
