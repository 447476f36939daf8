// The team session in the real desktop host: the device file brings a wiped web view back into
// its team without a password prompt, the offline hedge works in WebKit, and sign-out clears the
// file. The data service is unreachable here (a closed loopback port), as in a dead zone.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freePort, startDesktopHost } from './lib/desktop-host.mjs';
import { addTeam, serverMissing, startServer } from './lib/server.mjs';

const session = { teamId: 'team-north', teamName: 'North Crew', loginName: 'north' };
const verifier = {
  loginName: 'north',
  teamId: 'team-north',
  teamName: 'North Crew',
  verifier: createHash('sha256').update('north:field pass').digest('hex'),
  verifiedAt: '2026-12-01T08:00:00.000Z',
};
const mirror = JSON.stringify({ session, verifier, token: 'token-from-file' });

const readStorage = `return {
  session: localStorage.getItem('tovrik_team_session'),
  verifier: localStorage.getItem('tovrik_team_verifier'),
  token: localStorage.getItem('tovrik_team_token'),
}`;

describe('team session in the desktop host', () => {
  let h;
  let sessionFile;
  // Navigates a moment after answering, so the answer is not lost to the navigation.
  const go = (urlExpression) => h.evaluate(`afterReply(() => { location.href = ${urlExpression}; }); return null;`);
  before(async () => {
    h = await startDesktopHost({
      env: { TOVRIK_SUPABASE_URL: `http://127.0.0.1:${await freePort()}`, TOVRIK_SUPABASE_ANON_KEY: 'anon-test' },
    });
    sessionFile = path.join(h.appDataDir, 'team-session.json');
  });
  after(async () => { await h?.stop(); });

  test('a wiped web view is restored from the device file without the form', async () => {
    await h.evaluate(`await host.invoke('write_team_session', { json: ${JSON.stringify(mirror)} }); localStorage.clear();`);
    await go(`'/login/?return=' + encodeURIComponent('/__e2e__/blank.html?back=1')`);
    // The page only leaves for the return path on a restored session; the form path stays.
    assert.equal(await h.waitForPath(/^\/__e2e__\/blank\.html\?back=1$/), '/__e2e__/blank.html?back=1');
    const stored = await h.evaluate(readStorage);
    assert.deepEqual(JSON.parse(stored.session), session);
    assert.deepEqual(JSON.parse(stored.verifier), verifier);
    assert.equal(stored.token, 'token-from-file');
    assert.equal(fs.readFileSync(sessionFile, 'utf8'), mirror, 'a restore does not rewrite the file');
  });

  test('without any server, the cached verifier signs in again in WebKit', async () => {
    await h.evaluate(`await host.invoke('clear_team_session'); localStorage.removeItem('tovrik_team_session');`);
    await go(`'/login/?return=%2F__e2e__%2Fblank.html%3Foffline%3D1'`);
    await h.waitForPath(/^\/login\//);
    // Submits on the next tick, so the call answers even when the page then navigates away.
    const submit = (password) => h.evaluate(`
      for (let i = 0; i < 100 && document.getElementById('login-form').hidden; i++) await new Promise((r) => setTimeout(r, 50));
      document.getElementById('login-error').textContent = '';
      document.getElementById('team-name').value = ' North ';
      document.getElementById('team-password').value = ${JSON.stringify(password)};
      setTimeout(() => document.getElementById('sign-in').click(), 0);
      return null;`);
    await submit('wrong pass');
    const error = await h.evaluate(`const line = document.getElementById('login-error');
      for (let i = 0; i < 200 && !line.textContent; i++) await new Promise((r) => setTimeout(r, 50));
      return line.textContent;`);
    assert.equal(
      error,
      'No connection, and this device has no saved sign-in for that team. Connect to the internet once to sign in.',
    );
    await submit('field pass');
    await h.waitForPath(/^\/__e2e__\/blank\.html\?offline=1$/);
    const stored = await h.evaluate(readStorage);
    assert.deepEqual(JSON.parse(stored.session), session);
    assert.deepEqual(JSON.parse(fs.readFileSync(sessionFile, 'utf8')).session, session, 'the file is written again');
  });

  test('sign-out clears local storage, the device file and the launcher cache, and lands on the login form', async () => {
    const cacheFile = path.join(h.appDataDir, 'launcher-cache.json');
    await h.evaluate(`await host.invoke('write_launcher_cache', { json: '{"drivers":[{"id":"d1","pin":"v"}],"teamId":"team-north"}' });`);
    assert.equal(fs.existsSync(cacheFile), true);
    await h.evaluate(`const auth = await import('/shared/team-auth.js');
      setTimeout(() => auth.signOutTeam('/login', { confirm: () => true }), 50); return null;`);
    await h.waitForPath(/^\/login\/$/);
    const formShown = await h.evaluate(`
      for (let i = 0; i < 100 && document.getElementById('login-form').hidden; i++) await new Promise((r) => setTimeout(r, 50));
      return !document.getElementById('login-form').hidden;`);
    assert.equal(formShown, true);
    assert.deepEqual(await h.evaluate(readStorage), { session: null, verifier: null, token: null });
    assert.equal(fs.existsSync(sessionFile), false);
    assert.equal(fs.existsSync(cacheFile), false, 'the next team never sees these drivers');
    assert.equal(await h.evaluate(`return await host.invoke('read_team_session')`), null);
  });
});

describe('desktop host signed in to a running data service', { skip: serverMissing() }, () => {
  let server;
  let h;
  before(async () => {
    server = await startServer();
    await addTeam(server.dataDir, { login: 'depot', name: 'Depot Crew', password: 'depot pass' });
    h = await startDesktopHost({
      env: { TOVRIK_SUPABASE_URL: server.origin, TOVRIK_SUPABASE_ANON_KEY: server.anonKey },
    });
  });
  after(async () => {
    await h?.stop();
    await server?.stop();
  });

  test('sign-in from the host origin, team queries with the token, the token in the device file', async () => {
    await h.evaluate(`afterReply(() => { location.href = '/login/?return=%2F__e2e__%2Fblank.html%3Fin%3D1'; }); return null;`);
    await h.waitForPath(/^\/login\//);
    await h.evaluate(`
      for (let i = 0; i < 100 && document.getElementById('login-form').hidden; i++) await new Promise((r) => setTimeout(r, 50));
      document.getElementById('team-name').value = 'Depot';
      document.getElementById('team-password').value = 'depot pass';
      setTimeout(() => document.getElementById('sign-in').click(), 0);
      return null;`);
    await h.waitForPath(/^\/__e2e__\/blank\.html\?in=1$/);
    const result = await h.evaluate(`
      const { supabase } = await import('/shared/supabase.js');
      const insert = await supabase.from('map_trucks').insert({ name: 'Truck 7' });
      const { data, error } = await supabase.from('map_trucks').select('name,team_id');
      return { insertError: insert.error, error, data, session: JSON.parse(localStorage.getItem('tovrik_team_session')) };`);
    assert.equal(result.insertError, null);
    assert.equal(result.error, null);
    assert.deepEqual(result.data, [{ name: 'Truck 7', team_id: result.session.teamId }]);
    const file = JSON.parse(fs.readFileSync(path.join(h.appDataDir, 'team-session.json'), 'utf8'));
    assert.deepEqual(file.session, result.session);
    assert.equal(file.token, await h.evaluate(`return localStorage.getItem('tovrik_team_token')`));
    assert.match(file.verifier.verifier, /^[0-9a-f]{64}$/);
  });
});
