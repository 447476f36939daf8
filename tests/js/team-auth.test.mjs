import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createClient } from '@supabase/supabase-js';
import { installMemoryStorage } from './lib/memory-storage.mjs';
import { installFakeHostBridge } from './lib/fake-host-bridge.mjs';
import {
  NO_SESSION_MESSAGE,
  SIGN_OUT_QUESTION,
  clearTeamSession,
  computeTeamVerifier,
  getTeamSession,
  isTransportError,
  loginTeam,
  requireTeamSession,
  restoreTeamSessionFromDisk,
  setTeamSession,
  signOutTeam,
} from '../../web/shared/team-auth.js';

let storage;
beforeEach(() => {
  storage = installMemoryStorage();
  globalThis.location = new URL('http://page.test/admin/index.html?tab=routes#top');
});

// A real supabase-js client; `answer` decides what each request gets.
function clientAnswering(answer) {
  const calls = [];
  const fetch = async (input, init = {}) => {
    calls.push({ url: String(input), body: init.body && JSON.parse(init.body) });
    return answer(calls.at(-1));
  };
  const client = createClient('http://data.test', 'anon', {
    global: { fetch },
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: class NoSocket {} },
  });
  return { client, calls };
}

const json = (status, body) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const teamRow = { team_id: 't-1', team_name: 'North Crew', login_name: 'north', token: 'tok-1' };

test('isTransportError', async (t) => {
  const cases = [
    ['nothing', null, false],
    ['browser fetch failure', { message: 'TypeError: Failed to fetch', code: '' }, true],
    ['node fetch failure', new TypeError('fetch failed'), true],
    ['firefox', { message: 'NetworkError when attempting to fetch resource.' }, true],
    ['network error with a space', 'Network error', true],
    ['react native', { message: 'Network request failed' }, true],
    ['webkit', { message: 'Load failed' }, true],
    ['timed out', new Error('launcher load timed out after 7000ms'), true],
    ['timeout', { message: 'Request timeout' }, true],
    ['time out', { message: 'connection time out' }, true],
    ['timedout', { message: 'ETIMEDOUT' }, true],
    ['aborted', { message: 'The operation was aborted.' }, true],
    ['chromium net error', { message: 'net::ERR_INTERNET_DISCONNECTED' }, true],
    ['dns', { message: 'net::ERR_NAME_NOT_RESOLVED' }, true],
    ['network changed', { message: 'net::ERR_NETWORK_CHANGED' }, true],
    ['details only', { message: '', details: 'TypeError: fetch failed' }, true],
    ['server answered with a code', { message: 'fetch failed', code: '42P01' }, false],
    ['PostgREST code', { message: 'JSON object requested, multiple (or no) rows returned', code: 'PGRST116' }, false],
    ['numeric code', { message: 'timeout', code: 500 }, false],
    ['other failure', { message: 'permission denied' }, false],
    ['empty', { message: '' }, false],
  ];
  for (const [name, error, expected] of cases) {
    await t.test(name, () => assert.equal(isTransportError(error), expected));
  }
});

test('computeTeamVerifier is SHA-256 of the trimmed lower-case name, a colon and the password', async () => {
  const expected = createHash('sha256').update('north crew: Pass word ', 'utf8').digest('hex');
  assert.equal(await computeTeamVerifier('  North Crew ', ' Pass word '), expected);
  assert.match(expected, /^[0-9a-f]{64}$/);
  assert.notEqual(await computeTeamVerifier('south', 'pw'), await computeTeamVerifier('north', 'pw'));
  assert.equal(
    await computeTeamVerifier('ö', 'ü'),
    createHash('sha256').update('ö:ü', 'utf8').digest('hex'),
  );
});

test('a session round-trips; a corrupt or incomplete value counts as signed out', () => {
  setTeamSession({ teamId: 't-1', teamName: 'North', loginName: 'north', extra: 'dropped' });
  assert.deepEqual(getTeamSession(), { teamId: 't-1', teamName: 'North', loginName: 'north' });
  for (const stored of ['{oops', '{"teamName":"x"}', '{"teamId":""}', 'null', '[]']) {
    storage.setItem('tovrik_team_session', stored);
    assert.equal(getTeamSession(), null, stored);
  }
});

test('requireTeamSession returns the session, or navigates with the return path and throws', () => {
  const visits = [];
  assert.throws(
    () => requireTeamSession('../login/', { navigate: (url) => visits.push(url) }),
    { message: NO_SESSION_MESSAGE },
  );
  assert.deepEqual(visits, ['../login/?return=%2Fadmin%2Findex.html%3Ftab%3Droutes%23top']);
  setTeamSession({ teamId: 't-1', teamName: 'North', loginName: 'north' });
  assert.equal(requireTeamSession('../login/', { navigate: (url) => visits.push(url) }).teamId, 't-1');
  assert.equal(visits.length, 1);
});

test('signOutTeam: cancelled changes nothing; confirmed clears everything and adds the slash', async () => {
  setTeamSession({ teamId: 't-1', teamName: 'North', loginName: 'north' });
  storage.setItem('tovrik_team_verifier', JSON.stringify({ teamId: 't-1', verifier: 'ab' }));
  storage.setItem('tovrik_team_token', 'tok');
  const visits = [];
  const asked = [];
  const no = await signOutTeam('./login', { navigate: (u) => visits.push(u), confirm: (q) => (asked.push(q), false) });
  assert.equal(no, false);
  assert.equal(storage.length, 3);
  assert.deepEqual(asked, [SIGN_OUT_QUESTION]);
  const yes = await signOutTeam('./login', { navigate: (u) => visits.push(u), confirm: async () => true });
  assert.equal(yes, true);
  assert.deepEqual(visits, ['./login/']);
  assert.equal(storage.length, 0);
});

test('clearTeamSession removes the session, the verifier and the token', () => {
  setTeamSession({ teamId: 't-1', teamName: 'North', loginName: 'north' });
  storage.setItem('tovrik_team_verifier', JSON.stringify({ teamId: 't-1', verifier: 'ab' }));
  storage.setItem('tovrik_team_token', 'tok');
  clearTeamSession();
  assert.equal(storage.length, 0);
});

test('loginTeam: empty input never touches the network', async (t) => {
  for (const [name, password] of [['', 'pw'], ['   ', 'pw'], ['north', ''], [null, undefined]]) {
    await t.test(JSON.stringify([name, password]), async () => {
      const { client, calls } = clientAnswering(() => json(200, teamRow));
      assert.deepEqual(await loginTeam(client, name, password), { error: 'Enter your team name and password.' });
      assert.equal(calls.length, 0);
    });
  }
});

test('loginTeam online: trims and lower-cases the name, keeps the password as typed', async () => {
  const { client, calls } = clientAnswering(() => json(200, teamRow));
  const result = await loginTeam(client, '  NORTH ', ' pw ');
  assert.deepEqual(result, { session: { teamId: 't-1', teamName: 'North Crew', loginName: 'north' } });
  assert.equal(calls[0].url, 'http://data.test/rest/v1/rpc/team_login');
  assert.deepEqual(calls[0].body, { p_login_name: 'north', p_password: ' pw ' });
  assert.equal(storage.getItem('tovrik_team_token'), 'tok-1');
  const cached = JSON.parse(storage.getItem('tovrik_team_verifier'));
  assert.equal(cached.verifier, await computeTeamVerifier('north', ' pw '));
  assert.deepEqual([cached.loginName, cached.teamId, cached.teamName], ['north', 't-1', 'North Crew']);
  assert.ok(!Number.isNaN(Date.parse(cached.verifiedAt)));
});

test('loginTeam: a refusal is one message and stores nothing', async () => {
  const { client } = clientAnswering(() => json(200, null));
  assert.deepEqual(await loginTeam(client, 'north', 'wrong'), { error: 'Team name or password is incorrect.' });
  assert.equal(storage.length, 0);
});

test('loginTeam offline: the cached verifier decides, for its own team only', async () => {
  const online = clientAnswering(() => json(200, teamRow));
  await loginTeam(online.client, 'north', 'pw');
  storage.removeItem('tovrik_team_session');

  const offline = clientAnswering(() => {
    throw new TypeError('fetch failed');
  });
  assert.deepEqual(await loginTeam(offline.client, 'north', 'wrong'), {
    error: 'No connection, and this device has no saved sign-in for that team. Connect to the internet once to sign in.',
  });
  assert.deepEqual(await loginTeam(offline.client, 'south', 'pw'), {
    error: 'No connection, and this device has no saved sign-in for that team. Connect to the internet once to sign in.',
  });
  assert.equal(getTeamSession(), null);
  assert.deepEqual(await loginTeam(offline.client, ' North', 'pw'), {
    session: { teamId: 't-1', teamName: 'North Crew', loginName: 'north' },
    offline: true,
  });
  assert.equal(getTeamSession().teamId, 't-1');
  assert.equal(storage.getItem('tovrik_team_token'), 'tok-1');
});

test('loginTeam: a server that answers with a code never falls back to the cached verifier', async () => {
  const online = clientAnswering(() => json(200, teamRow));
  await loginTeam(online.client, 'north', 'pw');
  storage.removeItem('tovrik_team_session');
  const failing = clientAnswering(() =>
    json(404, { code: '42P01', message: 'relation "map_teams" does not exist', details: null, hint: null }),
  );
  assert.deepEqual(await loginTeam(failing.client, 'north', 'pw'), {
    error: 'Could not reach the server (relation "map_teams" does not exist). Check the connection and try again.',
  });
  assert.equal(getTeamSession(), null);
});

test('restoreTeamSessionFromDisk in a plain browser: the stored session or nothing', async () => {
  assert.equal(await restoreTeamSessionFromDisk(), null);
  setTeamSession({ teamId: 't-1', teamName: 'North', loginName: 'north' });
  assert.equal((await restoreTeamSessionFromDisk()).teamId, 't-1');
});

// The host bridge as the desktop host offers it, backed by one in-memory device file.
function installHostBridge(initialText = null) {
  const device = { text: initialText, calls: [] };
  removeHostBridge = installFakeHostBridge(async (cmd, args) => {
    device.calls.push(cmd);
    if (cmd === 'read_team_session') return JSON.stringify(device.text);
    if (cmd === 'write_team_session') device.text = JSON.parse(args).json;
    if (cmd === 'clear_team_session') device.text = null;
    return 'null';
  }, { version: 'test' });
  return device;
}

let removeHostBridge = () => {};

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('device-file mirror: sign-in writes it, a wiped storage restores from it, sign-out clears it', async (t) => {
  const device = installHostBridge();
  t.after(removeHostBridge);
  const { client } = clientAnswering(() => json(200, teamRow));
  await loginTeam(client, 'north', 'pw');
  const file = JSON.parse(device.text);
  assert.deepEqual(file.session, { teamId: 't-1', teamName: 'North Crew', loginName: 'north' });
  assert.equal(file.verifier.verifier, await computeTeamVerifier('north', 'pw'));
  assert.equal(file.token, 'tok-1');

  storage.clear();
  const callsBefore = device.calls.length;
  const restored = await restoreTeamSessionFromDisk();
  assert.deepEqual(restored, file.session);
  assert.deepEqual(JSON.parse(storage.getItem('tovrik_team_verifier')), file.verifier);
  assert.equal(storage.getItem('tovrik_team_token'), 'tok-1');
  assert.deepEqual(device.calls.slice(callsBefore), ['read_team_session'], 'a restore does not rewrite the file');

  clearTeamSession();
  await settle();
  assert.equal(device.text, null);
  assert.equal(await restoreTeamSessionFromDisk(), null);
});

test('offline sign-in can use the verifier and token of the device file', async (t) => {
  const verifier = await computeTeamVerifier('north', 'pw');
  const device = installHostBridge(JSON.stringify({
    session: { teamId: 't-1', teamName: 'North Crew', loginName: 'north' },
    verifier: { loginName: 'north', teamId: 't-1', teamName: 'North Crew', verifier, verifiedAt: '2026-01-01T00:00:00.000Z' },
    token: 'tok-file',
  }));
  t.after(removeHostBridge);
  const offline = clientAnswering(() => {
    throw new TypeError('fetch failed');
  });
  const result = await loginTeam(offline.client, 'north', 'pw');
  assert.equal(result.offline, true);
  assert.equal(storage.getItem('tovrik_team_token'), 'tok-file');
  assert.equal(JSON.parse(storage.getItem('tovrik_team_verifier')).verifier, verifier);
  await settle();
  assert.equal(JSON.parse(device.text).session.teamId, 't-1');
});

test('a corrupt or sessionless device file restores nothing', async (t) => {
  t.after(removeHostBridge);
  for (const text of ['{broken', JSON.stringify({ session: { teamName: 'x' } }), null]) {
    installHostBridge(text);
    assert.equal(await restoreTeamSessionFromDisk(), null);
    assert.equal(storage.length, 0);
  }
});
