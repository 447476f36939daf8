// Signs a test in to a team on a running tovrik-server (lib/server.mjs) and gives a data client
// that carries the team's token, for seeding rows and reading back what the pages wrote.
import { createClient } from '@supabase/supabase-js';

function client(server, headers = {}) {
  return createClient(server.origin, server.anonKey, {
    global: { headers },
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: class NoSocket {} },
  });
}

export async function signInTeam(server, { login, password }) {
  const { data, error } = await client(server).rpc('team_login', { p_login_name: login, p_password: password });
  if (error || !data?.token) throw new Error(`team_login for ${login} failed: ${error?.message ?? 'no session'}`);
  return {
    session: { teamId: data.team_id, teamName: data.team_name, loginName: data.login_name },
    token: data.token,
    client: client(server, { 'x-team-token': data.token }),
  };
}

// Inserts rows and returns them as stored; throws with the table name on any error.
export async function insertRows(teamClient, table, rows) {
  const { data, error } = await teamClient.from(table).insert(rows).select();
  if (error) throw new Error(`insert into ${table} failed: ${error.message}`);
  return data;
}

// Puts the team session and token into a browser page's local storage, as a sign-in would.
export async function storeTeamSession(page, origin, { session, token }) {
  await page.goto(`${origin}/tovrik-config.json`);
  await page.evaluate(([s, t]) => {
    localStorage.setItem('tovrik_team_session', JSON.stringify(s));
    localStorage.setItem('tovrik_team_token', t);
  }, [session, token]);
}
