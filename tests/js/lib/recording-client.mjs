// A real supabase-js client whose requests are recorded instead of sent. `respond(request)` may
// give the answer of a request ({ status, body }); by default every request succeeds with [].
import { createClient } from '@supabase/supabase-js';

export function recordingClient({ respond } = {}) {
  const requests = [];
  const fetch = async (input, init = {}) => {
    const url = new URL(String(input?.url ?? input));
    const request = {
      method: init.method ?? 'GET',
      url,
      headers: new Headers(init.headers),
      body: init.body ? JSON.parse(init.body) : undefined,
    };
    requests.push(request);
    const answer = respond?.(request) ?? { status: 200, body: [] };
    return new Response(JSON.stringify(answer.body ?? []), {
      status: answer.status ?? 200,
      headers: { 'content-type': 'application/json' },
    });
  };
  const client = createClient('http://data.test', 'anon-key', {
    global: { fetch },
    auth: { persistSession: false, autoRefreshToken: false },
    // Node 20 has no WebSocket; realtime is never used by these clients.
    realtime: { transport: class NoSocket {} },
  });
  return { client, requests };
}
