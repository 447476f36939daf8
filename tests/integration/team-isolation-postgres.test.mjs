// The Postgres schema keeps teams apart by itself: the isolation cases of tovrik-server, run as
// PostgREST runs the pages' queries (anonymous role, request headers, the pre-request check), on
// a real PostgreSQL with the migrations applied.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPostgres } from './support/postgres.mjs';
import { sqlClient, request, literal } from './support/postgrest-sql.mjs';
import { addPgTeam } from './support/pg-teams.mjs';
import { TEAM_TABLES, seedTeam, countsOf } from './support/isolation-cases.mjs';

async function signIn(pg, login, password) {
  const { data, error } = await sqlClient(pg).rpc('team_login', { p_login_name: login, p_password: password });
  assert.equal(error, null, JSON.stringify(error));
  assert.ok(data?.token, `${login} signed in`);
  return data;
}

test('team isolation on Postgres', async (t) => {
  const pg = startPostgres(t);
  pg.migrate();
  const idA = addPgTeam(pg, 'alpha', 'Alpha Waste', 'alpha-pass');
  const idB = addPgTeam(pg, 'bravo', 'Bravo Waste', 'bravo-pass');
  const tokenA = (await signIn(pg, 'alpha', 'alpha-pass')).token;
  const tokenB = (await signIn(pg, 'bravo', 'bravo-pass')).token;
  const a = sqlClient(pg, tokenA);
  const b = sqlClient(pg, tokenB);
  const seeded = await seedTeam(a, idA);
  const before = await countsOf(a);
  for (const table of TEAM_TABLES) assert.ok(before[table] >= 1, `${table} seeded`);

  await t.test('no token, an unknown token: refused on every table as a token refusal', async () => {
    for (const token of [undefined, 'tvk_forged', tokenA.slice(0, -1) + (tokenA.endsWith('0') ? '1' : '0')]) {
      for (const table of [...TEAM_TABLES, 'map_teams', 'map_drivers']) {
        const res = await sqlClient(pg, token).from(table).select('id');
        assert.equal(res.status, 401, `${table} with ${token}`);
        assert.equal(res.error.code, '42501');
      }
      const fn = await sqlClient(pg, token).rpc('map_close_stale_route_sessions', { p_idle_hours: 5 });
      assert.equal(fn.error?.code, '42501');
    }
    const anon = await sqlClient(pg).from('map_customers').insert({ name: 'anonymous' });
    assert.equal(anon.status, 401);
  });

  await t.test("another team's token reads, changes and deletes none of the rows", async () => {
    for (const table of TEAM_TABLES) {
      const { data, error } = await b.from(table).select('*');
      assert.equal(error, null, table);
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
    assert.equal((await b.from('map_route_sessions').insert({ id: 'bravo-run' })).error, null);
    const move = await b.from('map_route_sessions').update({ team_id: idA }).eq('id', 'bravo-run');
    assert.equal(move.error.code, '42501');
    assert.equal(move.status, 403);
    const pointer = await b.from('map_waypoints').insert({ customer_id: seeded.customerId, address: 'x' });
    assert.equal(pointer.error.code, '23503', "a row cannot point at another team's customer");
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
    assert.equal((await a.from('map_route_sessions').select('notes').eq('id', 'alpha-run').single()).data.notes, '');
    assert.equal((await a.from('map_truck_locations').select('lat').eq('id', 'alpha-fix-1').single()).data.lat, 43.7);
    const route = await b.from('map_routes').upsert({ route_number: 1, name: 'Bravo one' }, { onConflict: 'team_id,route_number' });
    assert.equal(route.error, null, 'the same route number in another team is its own row');
    assert.equal((await a.from('map_routes').select('name').eq('route_number', 1).single()).data.name, 'Route 1');
    const own = await a.from('map_route_sessions').upsert({ id: 'alpha-run', notes: 'mine' }, { onConflict: 'id' });
    assert.equal(own.error, null, 'the own row is upserted');
  });

  await t.test('the latest-location table is kept by the server and only read by devices', async () => {
    const latest = await a.from('map_truck_locations_latest').select('lat, lon, truck_id');
    assert.deepEqual(latest.data, [{ lat: 43.7, lon: 7.4, truck_id: '22222222-2222-4222-8222-222222222222' }]);
    await a.from('map_truck_locations').insert({ id: 'alpha-fix-0', truck_id: latest.data[0].truck_id, lat: 1, lon: 1, recorded_at: '2026-02-01T10:00:00Z' });
    assert.equal((await a.from('map_truck_locations_latest').select('lat').single()).data.lat, 43.7, 'an older fix never replaces a newer one');
    const write = await a.from('map_truck_locations_latest').update({ lat: 0 }).eq('truck_id', latest.data[0].truck_id);
    assert.equal(write.error?.code, '42501');
  });

  await t.test('map_teams shows only the own row and never the password', async () => {
    const cols = 'id, name, login_name, active';
    const rows = await a.from('map_teams').select(cols);
    assert.deepEqual(rows.data.map((r) => r.id), [idA]);
    for (const q of [
      a.from('map_teams').select('*'), // a hidden column makes "*" a refusal here
      a.from('map_teams').select('password'),
      a.from('map_teams').select('id').eq('password', 'x'),
      a.from('map_teams').select('id').order('password'),
    ]) {
      assert.equal((await q).error?.code, '42501');
    }
    assert.deepEqual((await a.from('map_teams').select('id').eq('id', idB)).data, []);
    const rename = await a.from('map_teams').update({ name: 'Alpha Renamed', updated_at: new Date().toISOString() }).eq('id', idA).select('name');
    assert.deepEqual(rename.data, [{ name: 'Alpha Renamed' }]);
    assert.deepEqual((await a.from('map_teams').update({ name: 'Taken over' }).eq('id', idB).select('name')).data, []);
    assert.equal((await a.from('map_teams').update({ active: false }).eq('id', idA)).error?.code, '42501');
    assert.equal((await a.from('map_teams').update({ login_name: 'bravo2' }).eq('id', idA)).error?.code, '42501');
    assert.equal((await a.from('map_teams').update({ password: 'plain text' }).eq('id', idA)).error?.code, '23514');
    assert.equal((await a.from('map_teams').insert({ name: 'new', login_name: 'new' })).error?.code, '42501');
    assert.equal((await a.from('map_teams').delete().eq('id', idA)).error?.code, '42501');
  });

  await t.test('storage keys are confined to the caller\'s team', async () => {
    const put = (token, bucket, name) => request(pg, {
      token, path: '/object', method: 'POST',
      query: `insert into storage.objects (bucket_id, name) values (${literal(bucket)}, ${literal(name)}) returning 1`,
    });
    assert.equal((await put(tokenA, 'stop-proof-photos', `${idA}/2026-03-01/p-left.jpg`)).error, null);
    assert.equal((await put(tokenB, 'stop-proof-photos', `${idA}/2026-03-01/q-left.jpg`)).error?.code, '42501');
    assert.equal((await put(tokenB, 'stop-proof-photos', `unknown-team/2026-03-01/q-left.jpg`)).error?.code, '42501');
    assert.equal((await put(tokenA, 'waypoint-photos', `${seeded.waypointId}.jpg`)).error, null);
    assert.equal((await put(tokenB, 'waypoint-photos', `${seeded.waypointId}.png`)).error?.code, '42501', "another team's waypoint");
    assert.equal((await put(tokenB, 'waypoint-photos', 'anything/1.jpg')).error?.code, '42501', 'a key not naming a waypoint');
    const seen = async (token) => (await request(pg, {
      token, path: '/object', method: 'GET',
      query: `select coalesce(json_agg(name order by name), '[]') from storage.objects`,
    })).data;
    assert.deepEqual(await seen(tokenB), [`${seeded.waypointId}.jpg`], 'only the public bucket shows');
    assert.equal((await seen(tokenA)).length, 2);
    const remove = await request(pg, {
      token: tokenB, path: '/object', method: 'DELETE',
      query: `with d as (delete from storage.objects returning 1) select count(*) from d`,
    });
    assert.equal(remove.data, 0, 'nothing of team A is removed');
  });

  await t.test('the legacy driver table is read only where one team holds the database', async () => {
    pg.sql(`insert into public.map_drivers (name) values ('Legacy driver')`);
    assert.deepEqual((await a.from('map_drivers').select('name')).data, [], 'two teams: nobody sees it');
    assert.equal((await a.from('map_drivers').insert({ name: 'x' })).error?.code, '42501');
  });

  await t.test('team_login answers null alike for unknown, wrong and inactive, and throttles guessing', async () => {
    const anon = sqlClient(pg);
    const ok = await anon.rpc('team_login', { p_login_name: '  ALPHA ', p_password: 'alpha-pass' });
    assert.deepEqual(Object.keys(ok.data).sort(), ['login_name', 'team_id', 'team_name', 'token']);
    assert.equal(ok.data.login_name, 'alpha');
    assert.equal(ok.data.team_id, idA);
    assert.match(ok.data.token, /^tvk_[0-9a-f]{64}$/);
    for (const [name, password] of [['nobody', 'alpha-pass'], ['alpha', 'Alpha-pass'], ['alpha', 'alpha-pass '], ['alpha', '']]) {
      const r = await anon.rpc('team_login', { p_login_name: name, p_password: password });
      assert.equal(r.error, null);
      assert.equal(r.data, null, `${name}/${password}`);
    }
    addPgTeam(pg, 'sleepy', 'Sleepy', 'sleepy-pass');
    pg.sql(`update public.map_teams set active = false where login_name = 'sleepy'`);
    assert.equal((await anon.rpc('team_login', { p_login_name: 'sleepy', p_password: 'sleepy-pass' })).data, null);
    let throttled = null;
    for (let i = 0; i < 7 && !throttled; i++) {
      const r = await anon.rpc('team_login', { p_login_name: 'bravo', p_password: `guess-${i}` });
      if (r.error) throttled = r;
    }
    assert.equal(throttled?.status, 429, 'repeated failures are throttled');
    assert.equal(throttled.error.code, 'P0001');
    assert.equal((await anon.rpc('team_login', { p_login_name: 'bravo', p_password: 'bravo-pass' })).status, 429,
      'even the right password waits out the delay');
    assert.ok((await anon.rpc('team_login', { p_login_name: 'alpha', p_password: 'alpha-pass' })).data?.token,
      'other login names are not held up');
    // While one attempt for "bravo" holds its throttle row, another waits (here: until a 1 s
    // timeout); a name without failures on record is not held.
    await pg.session(`begin; select 1 from tovrik_private.login_throttle where login_name = 'bravo' for update;`);
    const waiting = pg.psql(`set statement_timeout = 1000; select public.team_login('bravo', 'guess');`);
    assert.match(waiting.stderr, /statement timeout/);
    const free = pg.psql(`set statement_timeout = 1000; select public.team_login('alpha', 'nope');`);
    assert.equal(free.code, 0, free.stderr);
    await pg.session('rollback;');
  });

  await t.test('team_logout revokes the token; deactivating a team signs its devices out; tokens are stored as hashes', async () => {
    const session = await signIn(pg, 'alpha', 'alpha-pass');
    const db = sqlClient(pg, session.token);
    assert.equal((await db.from('map_customers').select('id')).error, null);
    assert.equal((await db.rpc('team_logout')).error, null);
    const after = await db.from('map_customers').select('id');
    assert.equal(after.status, 401);
    assert.equal(after.error.code, '42501');
    assert.equal((await a.from('map_customers').select('id')).error, null, 'other devices of the team stay signed in');
    const stored = pg.json(`select token_hash from tovrik_private.team_tokens`);
    assert.ok(stored.length >= 2);
    assert.ok(stored.every((r) => /^[0-9a-f]{64}$/.test(r.token_hash) && r.token_hash !== tokenA));
    pg.sql(`update public.map_teams set active = false where id = '${idA}'`);
    assert.equal((await a.from('map_customers').select('id')).status, 401);
  });
});
