import { createClient } from '@supabase/supabase-js';

// A real supabase-js client over a scripted data service: per table, rows or an error answer.
// Only what the real service cannot be made to do lives here (a database without map_users, a
// service that never answers); the happy paths run against tovrik-server in tests/e2e.
export function scriptedClient(tables, { hang = new Set() } = {}) {
  const requests = [];
  const fetch = async (input, init = {}) => {
    const url = new URL(String(input?.url ?? input));
    const table = url.pathname.split('/').pop();
    requests.push({ table, url });
    if (hang.has(table)) return new Promise(() => {});
    const answer = tables[table];
    if (answer === undefined) {
      const body = { code: 'PGRST205', message: `Could not find the table 'public.${table}' in the schema cache` };
      return new Response(JSON.stringify(body), { status: 404, headers: { 'content-type': 'application/json' } });
    }
    if (!Array.isArray(answer)) {
      return new Response(JSON.stringify(answer), { status: 400, headers: { 'content-type': 'application/json' } });
    }
    const offset = Number(url.searchParams.get('offset') ?? 0);
    const limit = Number(url.searchParams.get('limit') ?? answer.length);
    const rows = answer.slice(offset, offset + limit);
    return new Response(JSON.stringify(rows), { status: 200, headers: { 'content-type': 'application/json' } });
  };
  const client = createClient('http://data.test', 'anon-key', {
    global: { fetch },
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: class NoSocket {} },
  });
  return { client, requests };
}
