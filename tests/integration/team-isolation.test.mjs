// Two teams on one server: no row, object or credential crosses between them, whatever the
// request says. The Postgres schema runs the same cases (team-isolation-postgres.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { twoTeams, rawFetch, client, signIn, cli, startServer, tempDataDir, addTeam } from './support/harness.mjs';
import { TEAM_TABLES, seedTeam, countsOf } from './support/isolation-cases.mjs';

test('team isolation', async (t) => {
  const { server, a, b, idA, idB, tokenA, tokenB, dataDir } = await twoTeams(t);
  await seedTeam(a, idA);
  const before = await countsOf(a);
  for (const table of TEAM_TABLES) assert.ok(before[table] >= 1, `${table} seeded`);

  await t.test('no token, an unknown token: refused on every table as a token refusal', async () => {
    // A token one character off the real one (never the real one itself, whatever it ends in).
    const oneOff = tokenA.slice(0, -1) + (tokenA.endsWith('0') ? '1' : '0');
    for (const token of [undefined, 'tvk_forged', oneOff]) {
      for (const table of [...TEAM_TABLES, 'map_teams', 'map_drivers']) {
        const res = await rawFetch(server, `/rest/v1/${table}?select=*`, { token });
        assert.equal(res.status, 401, `${table} with ${token}`);
        assert.equal((await res.json()).code, '42501');
      }
    }
    const anon = await client(server).from('map_customers').insert({ name: 'anonymous' });
    assert.equal(anon.status, 401);
  });

  await t.test("another team's token reads, changes and deletes none of the rows", async () => {
    for (const table of TEAM_TABLES) {
      const { data, error } = await b.from(table).select('*');
      assert.equal(error, null);
      assert.deepEqual(data, [], table);
      const filtered = await b.from(table).select('*').eq('team_id', idA);
      assert.deepEqual(filtered.data, [], `${table} filtered by the other team's id`);
    }
    for (const table of TEAM_TABLES.filter((x) => x !== 'map_truck_locations_latest')) {
      const upd = await b.from(table).update({ team_id: idB }).not('team_id', 'is', null).select();
      assert.deepEqual(upd.data ?? [], [], `update ${table}`);
      const del = await b.from(table).delete().not('team_id', 'is', null).select();
      assert.deepEqual(del.data, [], `delete ${table}`);
    }
    assert.deepEqual(await countsOf(a), before);
  });

  await t.test('a forged team_id is a row-level-security violation', async () => {
    const ins = await b.from('map_customers').insert({ name: 'forged', team_id: idA });
    assert.equal(ins.status, 403);
    assert.equal(ins.error.code, '42501');
    const arr = await b.from('map_customers').insert([{ name: 'fine' }, { name: 'forged', team_id: idA }]);
    assert.equal(arr.error.code, '42501');
    assert.equal((await b.from('map_customers').select('id', { count: 'exact', head: true })).count, 0, 'nothing of the refused batch landed');
    const patch = await b.from('map_route_sessions').insert({ id: 'bravo-run' });
    assert.equal(patch.error, null);
    const move = await b.from('map_route_sessions').update({ team_id: idA }).eq('id', 'bravo-run');
    assert.equal(move.error.code, '42501');
  });

  await t.test("an upsert cannot take over another team's row", async () => {
    for (const [table, row] of [
      ['map_route_sessions', { id: 'alpha-run', notes: 'hijacked' }],
      ['map_truck_locations', { id: 'alpha-fix-1', lat: 0, lon: 0 }],
      ['map_stop_proof_photos', { id: 'alpha-proof', side: 'right', admin_note: 'hijacked' }],
    ]) {
      const res = await b.from(table).upsert(row, { onConflict: 'id' });
      assert.equal(res.error?.code, '42501', table);
    }
    const run = await a.from('map_route_sessions').select('notes').eq('id', 'alpha-run').single();
    assert.equal(run.data.notes, '');
    const fix = await a.from('map_truck_locations').select('lat').eq('id', 'alpha-fix-1').single();
    assert.equal(fix.data.lat, 43.7);
    const route = await b.from('map_routes').upsert({ route_number: 1, name: 'Bravo one' }, { onConflict: 'team_id,route_number' });
    assert.equal(route.error, null, 'the same route number in another team is its own row');
    assert.equal((await a.from('map_routes').select('name').eq('route_number', 1).single()).data.name, 'Route 1');
  });

  await t.test('map_teams shows only the own row and never the password', async () => {
    const rows = await a.from('map_teams').select('*');
    assert.equal(rows.data.length, 1);
    assert.equal(rows.data[0].id, idA);
    assert.ok(!('password' in rows.data[0]));
    for (const q of [
      a.from('map_teams').select('password'),
      a.from('map_teams').select('id').eq('password', 'x'),
      a.from('map_teams').select('id').order('password'),
    ]) {
      const res = await q;
      assert.equal(res.error?.code, '42501');
    }
    assert.deepEqual((await a.from('map_teams').select('id').eq('id', idB)).data, []);
    const rename = await a.from('map_teams').update({ name: 'Alpha Renamed', updated_at: new Date().toISOString() }).eq('id', idA).select('name');
    assert.deepEqual(rename.data, [{ name: 'Alpha Renamed' }]);
    const other = await a.from('map_teams').update({ name: 'Taken over' }).eq('id', idB).select();
    assert.deepEqual(other.data, []);
    assert.equal((await a.from('map_teams').update({ active: false }).eq('id', idA)).error?.code, '42501');
    assert.equal((await a.from('map_teams').update({ login_name: 'bravo2' }).eq('id', idA)).error?.code, '42501');
    assert.equal((await a.from('map_teams').update({ password: 'plain text' }).eq('id', idA)).error?.code, '23514');
    assert.equal((await a.from('map_teams').insert({ name: 'new', login_name: 'new' })).error?.code, '42501');
    assert.equal((await a.from('map_teams').delete().eq('id', idA)).error?.code, '42501');
  });

  await t.test('SQL text in every parameter is data or a 400, never SQL', async () => {
    const evil = `x'); DROP TABLE map_customers; --`;
    const probes = [
      `/rest/v1/map_customers?select=${encodeURIComponent(evil)}`,
      `/rest/v1/map_customers?select=name&name=eq.${encodeURIComponent(evil)}`,
      `/rest/v1/map_customers?select=name&${encodeURIComponent(evil)}=eq.1`,
      `/rest/v1/map_customers?select=name&order=${encodeURIComponent(evil)}`,
      `/rest/v1/map_customers?select=name&name=in.(${encodeURIComponent(evil)})`,
      `/rest/v1/map_customers?select=name&limit=${encodeURIComponent(evil)}`,
      `/rest/v1/${encodeURIComponent(evil)}?select=*`,
      `/rest/v1/map_customers?select=name&name=like.${encodeURIComponent("%' OR 1=1 --")}`,
    ];
    for (const p of probes) {
      const res = await rawFetch(server, p, { token: tokenB });
      assert.ok([200, 400, 404].includes(res.status), `${p}: ${res.status}`);
      if (res.status === 200) assert.deepEqual(await res.json(), [], p);
    }
    const upsert = await rawFetch(server, `/rest/v1/map_customers?on_conflict=${encodeURIComponent(evil)}`, {
      method: 'POST', token: tokenB, body: JSON.stringify({ name: 'x' }),
      headers: { 'content-type': 'application/json', prefer: 'resolution=merge-duplicates' },
    });
    assert.equal(upsert.status, 400);
    const stored = await b.from('map_customers').insert({ name: evil, notes: "'; DELETE FROM map_teams; --" }).select('name').single();
    assert.equal(stored.data.name, evil);
    const login = await client(server).rpc('team_login', { p_login_name: `' OR '1'='1`, p_password: `' OR '1'='1` });
    assert.equal(login.data, null);
    assert.deepEqual(await countsOf(a), before, 'nothing of team A changed');
  });

  await t.test('team_login answers null alike for unknown, wrong and inactive, and throttles guessing', async () => {
    const anon = client(server);
    const viaGet = await anon.rpc('team_login', { p_login_name: 'alpha', p_password: 'alpha-pass' }, { get: true });
    assert.equal(viaGet.status, 405, 'no password in a URL');
    const ok = await anon.rpc('team_login', { p_login_name: '  ALPHA ', p_password: 'alpha-pass' });
    assert.deepEqual(Object.keys(ok.data).sort(), ['login_name', 'team_id', 'team_name', 'token']);
    assert.equal(ok.data.login_name, 'alpha');
    assert.equal(ok.data.team_id, idA);
    for (const [name, password] of [['nobody', 'alpha-pass'], ['alpha', 'Alpha-pass'], ['alpha', 'alpha-pass ']]) {
      const r = await anon.rpc('team_login', { p_login_name: name, p_password: password });
      assert.equal(r.error, null);
      assert.equal(r.data, null, `${name}/${password}`);
    }
    addTeam(dataDir, 'sleepy', 'Sleepy', 'sleepy-pass');
    assert.equal(cli(['team', 'deactivate', '--data', dataDir, '--login', 'sleepy']).code, 0);
    assert.equal((await anon.rpc('team_login', { p_login_name: 'sleepy', p_password: 'sleepy-pass' })).data, null);
    let throttled = null;
    for (let i = 0; i < 7 && !throttled; i++) {
      const r = await anon.rpc('team_login', { p_login_name: 'bravo', p_password: `guess-${i}` });
      if (r.error) throttled = r;
    }
    assert.equal(throttled?.status, 429, 'repeated failures are throttled');
    const stillRefused = await anon.rpc('team_login', { p_login_name: 'bravo', p_password: 'bravo-pass' });
    assert.equal(stillRefused.status, 429, 'even the right password waits out the delay');
    const others = await anon.rpc('team_login', { p_login_name: 'alpha', p_password: 'alpha-pass' });
    assert.ok(others.data?.token, 'other login names are not held up');
  });

  await t.test('team_logout revokes the token; deactivating a team signs its devices out', async () => {
    const { session, db } = await signIn(server, 'alpha', 'alpha-pass');
    assert.equal((await db.from('map_customers').select('id')).error, null);
    const out = await db.rpc('team_logout');
    assert.equal(out.error, null);
    const after = await db.from('map_customers').select('id');
    assert.equal(after.status, 401);
    assert.equal(after.error.code, '42501');
    assert.notEqual(session.token, tokenA);
    assert.equal((await a.from('map_customers').select('id')).error, null, 'other devices of the team stay signed in');
    assert.equal(cli(['team', 'deactivate', '--data', dataDir, '--login', 'alpha']).code, 0);
    assert.equal((await a.from('map_customers').select('id')).status, 401);
  });
});

test('tokens are stored only as hashes', async (t) => {
  const dataDir = tempDataDir(t);
  addTeam(dataDir, 'gamma', 'Gamma', 'gamma-pass');
  const server = await startServer(dataDir);
  const { session } = await signIn(server, 'gamma', 'gamma-pass');
  await server.stop();
  const backup = `${dataDir}/copy.db`;
  assert.equal(cli(['backup', '--data', dataDir, '--out', backup]).code, 0);
  const { readFileSync } = await import('node:fs');
  for (const file of [`${dataDir}/tovrik.db`, backup]) {
    const bytes = readFileSync(file).toString('latin1');
    assert.ok(!bytes.includes(session.token), `${file} holds no token`);
    assert.ok(!bytes.includes('gamma-pass'), `${file} holds no password`);
  }
});
