// The migrations for a hosted Supabase project on a real PostgreSQL: they run twice in a row, an
// old database upgrades with its rows kept, the tables match tovrik-server's column for column,
// and the server-side functions do their jobs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { startPostgres, migrationFiles } from './support/postgres.mjs';
import { sqlClient } from './support/postgrest-sql.mjs';
import { addPgTeam } from './support/pg-teams.mjs';
import { cli, tempDataDir } from './support/harness.mjs';

test('migrations on PostgreSQL 15', async (t) => {
  const pg = startPostgres(t);

  await t.test('apply twice in a row without error', () => {
    pg.migrate();
    pg.migrate();
    assert.equal(pg.json(`select count(*)::int n from pg_tables where schemaname = 'public' and tablename like 'map\\_%'`)[0].n, 20);
  });

  await t.test('an old database upgrades from the first migration to the last and keeps its rows', () => {
    const old = pg.database('upgrade');
    old.migrate({ upTo: migrationFiles()[0].slice(0, 4) });
    old.sql(`
      insert into map_teams (id, login_name, name, password) values ('aaaaaaaa-0000-4000-8000-000000000001', 'old', 'Old Team', 'clear text');
      insert into map_drivers (name, pin) values ('Legacy Lee', '');
      insert into map_customers (id, team_id, name) values ('cccccccc-0000-4000-8000-000000000001', 'aaaaaaaa-0000-4000-8000-000000000001', 'Kept');
      insert into map_waypoints (team_id, customer_id, address) values ('aaaaaaaa-0000-4000-8000-000000000001', 'cccccccc-0000-4000-8000-000000000001', '1 Old Road');
      insert into map_routes (team_id, route_number, name) values ('aaaaaaaa-0000-4000-8000-000000000001', 7, 'Route 7');
      insert into map_published_waypoints (team_id, route_number, is_home) values ('aaaaaaaa-0000-4000-8000-000000000001', 7, true);
      insert into map_truck_locations (id, team_id, truck_id, lat, lon) values ('fix-1', 'aaaaaaaa-0000-4000-8000-000000000001', 'bbbbbbbb-0000-4000-8000-000000000001', 43.7, 7.4);`);
    old.migrate({ from: migrationFiles()[1] });
    const rows = old.json(`select (select name from map_customers) customer, (select address from map_waypoints) address,
      (select weekdays from map_routes) weekdays, (select alert from map_published_waypoints) alert,
      (select name from map_drivers) driver, (select lat from map_truck_locations_latest) latest,
      (select count(*)::int from map_users) users`)[0];
    assert.deepEqual(rows, { customer: 'Kept', address: '1 Old Road', weekdays: [], alert: '', driver: 'Legacy Lee', latest: 43.7, users: 0 });
    assert.equal(old.sql(`select public.team_login('old', 'clear text')::text`).trim(), '', 'a password in clear text never signs in');
  });

  await t.test('the tables match tovrik-server column for column: type and nullability', () => {
    const dataDir = tempDataDir(t);
    assert.equal(cli(['team', 'list', '--data', dataDir]).code, 0);
    const sqliteTypes = { uuid: 'uuid', text: 'text', integer: 'integer', double: 'double precision', boolean: 'boolean',
      timestamptz: 'timestamp with time zone', date: 'date', jsonb: 'jsonb', text_array: 'text[]' };
    const sqlite = spawnSync('sqlite3', ['-json', join(dataDir, 'tovrik.db'),
      `select m.name t, p.name c, lower(p.type) type, p."notnull" nn from sqlite_master m, pragma_table_info(m.name) p
       where m.type = 'table' and m.name like 'map\\_%' escape '\\' order by 1, 2`], { encoding: 'utf8' });
    assert.equal(sqlite.status, 0, sqlite.stderr);
    const lite = JSON.parse(sqlite.stdout).map((r) => `${r.t}.${r.c} ${sqliteTypes[r.type] ?? `?${r.type}`}${r.nn ? ' not null' : ''}`);
    const postgres = pg.json(`select table_name t, column_name c,
        case when data_type = 'ARRAY' then ltrim(udt_name, '_') || '[]' else data_type end type, is_nullable = 'NO' nn
      from information_schema.columns where table_schema = 'public' and table_name like 'map\\_%' order by 1, 2`)
      .map((r) => `${r.t}.${r.c} ${r.type}${r.nn ? ' not null' : ''}`);
    // Every difference would be listed here with its reason; there is none.
    const allowed = [];
    const missing = lite.filter((x) => !postgres.includes(x) && !allowed.includes(x));
    const extra = postgres.filter((x) => !lite.includes(x) && !allowed.includes(x));
    assert.deepEqual({ missing, extra }, { missing: [], extra: [] });
    assert.ok(lite.length > 200, `${lite.length} columns compared`);
  });

  await t.test("a team row holding tovrik-cli's verifier signs in with its password", async () => {
    const made = cli(['team', 'verifier'], 'correct horse\n');
    assert.equal(made.code, 0, made.stderr);
    const verifier = made.stdout.trim();
    assert.match(verifier, /^pbkdf2-sha256\$600000\$/);
    pg.sql(`insert into map_teams (login_name, name, password) values ('horse', 'Horse', '${verifier}')`);
    const anon = sqlClient(pg);
    assert.ok((await anon.rpc('team_login', { p_login_name: 'Horse', p_password: 'correct horse' })).data?.token);
    assert.equal((await anon.rpc('team_login', { p_login_name: 'horse', p_password: 'correct horsE' })).data, null);
    assert.equal(cli(['team', 'verifier'], 'abc\n').code, 1, 'too short');
  });

  await t.test('map_close_stale_route_sessions closes idle runs at their last activity, once', async () => {
    const team = addPgTeam(pg, 'closer', 'Closer', 'closer-pass');
    const token = (await sqlClient(pg).rpc('team_login', { p_login_name: 'closer', p_password: 'closer-pass' })).data.token;
    const db = sqlClient(pg, token);
    const hoursAgo = (h) => new Date(Date.now() - h * 3600e3).toISOString();
    for (const row of [
      { id: 'idle', started_at: hoursAgo(9) },
      { id: 'busy', started_at: hoursAgo(9) },
      { id: 'fresh', started_at: hoursAgo(1) },
      { id: 'done', started_at: hoursAgo(9), ended_at: hoursAgo(8), end_reason: 'completed' },
    ]) assert.equal((await db.from('map_route_sessions').insert(row)).error, null);
    await db.from('map_truck_locations').insert({ id: 'f1', session_id: 'idle', lat: 1, lon: 1, recorded_at: hoursAgo(6) });
    await db.from('map_waypoint_pickup_events').insert({ session_id: 'busy', recorded_at: hoursAgo(2) });
    const first = await db.rpc('map_close_stale_route_sessions', { p_idle_hours: 5 });
    assert.equal(first.data, 1);
    const idle = (await db.from('map_route_sessions').select('ended_at, end_reason').eq('id', 'idle').single()).data;
    assert.equal(idle.end_reason, 'auto_closed');
    assert.equal(new Date(idle.ended_at).toISOString().slice(0, 16), hoursAgo(6).slice(0, 16), 'closed at its newest fix');
    assert.equal((await db.rpc('map_close_stale_route_sessions', { p_idle_hours: 5 })).data, 0, 'the second call changes nothing');
    assert.equal((await db.rpc('map_close_stale_route_sessions', { p_idle_hours: -1 })).error.code, '22023');
    assert.ok(team);
  });

  await t.test('proof-image retention removes objects older than 30 days and keeps the rows and notes', async () => {
    const team = addPgTeam(pg, 'keeper', 'Keeper', 'keeper-pass');
    const daysAgo = (d) => new Date(Date.now() - d * 86400e3).toISOString();
    pg.sql(`
      insert into map_stop_proof_photos (id, team_id, side, storage_path, captured_at, admin_note) values
        ('old', '${team}', 'left', '${team}/a/old-left.jpg', '${daysAgo(30.01)}', 'note kept'),
        ('young', '${team}', 'left', '${team}/a/young-left.jpg', '${daysAgo(29)}', ''),
        ('stray', '${team}', 'right', 'someone-else/a/stray-right.jpg', '${daysAgo(40)}', '');
      insert into storage.objects (bucket_id, name) values
        ('stop-proof-photos', '${team}/a/old-left.jpg'), ('stop-proof-photos', '${team}/a/young-left.jpg'),
        ('stop-proof-photos', 'someone-else/a/stray-right.jpg');`);
    const run = () => JSON.parse(pg.sql('select public.map_purge_expired_proof_images()'));
    assert.deepEqual(run(), { scanned: 2, deleted: 1, expired: 2, errors: [] });
    assert.deepEqual(run(), { scanned: 0, deleted: 0, expired: 0, errors: [] }, 'an expired row is not due again');
    const rows = pg.json(`select id, storage_path, image_expired_at is not null expired, admin_note from map_stop_proof_photos where team_id = '${team}' order by id`);
    assert.deepEqual(rows, [
      { id: 'old', storage_path: null, expired: true, admin_note: 'note kept' },
      { id: 'stray', storage_path: null, expired: true, admin_note: '' },
      { id: 'young', storage_path: `${team}/a/young-left.jpg`, expired: false, admin_note: '' },
    ]);
    assert.deepEqual(pg.json(`select name from storage.objects where bucket_id = 'stop-proof-photos'`).map((r) => r.name).sort(),
      ['someone-else/a/stray-right.jpg', `${team}/a/young-left.jpg`].sort(), "another folder's object is never removed");
  });

  await t.test('pickup events get ids in creation order', () => {
    const ids = pg.json(`select public.tovrik_time_ordered_uuid()::text id from generate_series(1, 200)`).map((r) => r.id);
    assert.deepEqual([...ids].sort(), ids);
    assert.equal(new Set(ids).size, 200);
  });
});

test('where the project has pg_cron, the retention runs daily by itself', (t) => {
  const pg = startPostgres(t, { cron: true });
  pg.sql('create extension pg_cron');
  pg.migrate();
  pg.migrate();
  assert.deepEqual(pg.json('select jobname, schedule, command from cron.job'), [{
    jobname: 'tovrik-proof-image-retention', schedule: '17 3 * * *', command: 'select public.map_purge_expired_proof_images()',
  }]);
});
