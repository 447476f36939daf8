// tovrik-cli supabase: a demo site of tovrik-server moved into the Postgres schema, rows through
// a real PostgreSQL and objects through a loopback stand-in of the Storage API; every row and
// object is counted on both sides, and the moved team signs in and reads its data there. Then
// the proof-image retention through the same API.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { startServer, signIn, tempDataDir, cliBinary } from './support/harness.mjs';
import { startPostgres } from './support/postgres.mjs';
import { sqlClient, literal } from './support/postgrest-sql.mjs';

const SERVICE_KEY = 'service-key-for-the-test';

// Answers like the Storage API's upload (and keeps what it was sent) and its delete (which
// removes the object rows from `pg`); `state.down` makes it answer 503.
async function storageStandIn(t, pg) {
  const uploads = [];
  const state = { down: false };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const remove = req.url.match(/^\/storage\/v1\/object\/([^/]+)$/);
      if (req.method === 'DELETE' && remove && req.headers.authorization === `Bearer ${SERVICE_KEY}`) {
        if (state.down) return res.writeHead(503).end('{}');
        const { prefixes } = JSON.parse(Buffer.concat(chunks).toString());
        const gone = pg.json(`delete from storage.objects where bucket_id = ${literal(remove[1])}
          and name in (select json_array_elements_text(${literal(prefixes)}::json)) returning name`);
        return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(gone));
      }
      const m = req.url.match(/^\/storage\/v1\/object\/([^/]+)\/(.+)$/);
      if (req.method !== 'POST' || !m || req.headers.authorization !== `Bearer ${SERVICE_KEY}`) {
        res.writeHead(400).end('{}');
        return;
      }
      uploads.push({ bucket: m[1], name: m[2].split('/').map(decodeURIComponent).join('/'),
        contentType: req.headers['content-type'], upsert: req.headers['x-upsert'], bytes: Buffer.concat(chunks) });
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ Key: `${m[1]}/${m[2]}` }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}`, uploads, state };
}

function runCli(args, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(cliBinary, args, { env: { ...process.env, ...env } });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => (stdout += c));
    child.stderr.on('data', (c) => (stderr += c));
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
  });
}

function sqliteJson(file, sql) {
  const r = spawnSync('sqlite3', ['-json', file, sql], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim() ? JSON.parse(r.stdout) : [];
}

test('a demo site moves into the Postgres schema with every row and object', async (t) => {
  const dataDir = tempDataDir(t);
  const site = await startServer(dataDir, ['--demo', '--demo-password', 'demo-pass']);
  const { session, db } = await signIn(site, 'demo', 'demo-pass');
  const waypoint = (await db.from('map_waypoints').select('id').limit(1).single()).data.id;
  const proofKey = `${session.team_id}/2026-03-01/proof 1-left.jpg`;
  assert.equal((await db.storage.from('stop-proof-photos').upload(proofKey, Buffer.from('proof jpeg'), { contentType: 'image/jpeg' })).error, null);
  assert.equal((await db.storage.from('waypoint-photos').upload(`${waypoint}.png`, Buffer.from('curb png'), { contentType: 'image/png' })).error, null);
  assert.equal((await db.from('map_truck_locations').insert({ id: 'fix-moved', truck_id: '22222222-2222-4222-8222-222222222222', lat: 43.73, lon: 7.42 })).error, null);
  await db.from('map_waypoint_pickup_events').insert({ session_id: 'run-moved', note: "it's moved" });
  await site.stop();

  const pg = startPostgres(t);
  pg.migrate();
  const storage = await storageStandIn(t, pg);
  const siteDb = join(dataDir, 'tovrik.db');
  const args = ['supabase', 'move', '--data', dataDir, '--postgres', pg.conninfo, '--storage-url', storage.url];

  const noKey = await runCli(args);
  assert.equal(noKey.code, 1);
  assert.match(noKey.stderr, /TOVRIK_SUPABASE_SERVICE_KEY/);

  const moved = await runCli(args, { TOVRIK_SUPABASE_SERVICE_KEY: SERVICE_KEY });
  assert.equal(moved.code, 0, moved.stderr);
  assert.match(moved.stdout, /map_customers: 30 rows/);

  const tables = sqliteJson(siteDb, `select name from sqlite_master where type = 'table' and name like 'map\\_%' escape '\\'`).map((r) => r.name);
  assert.equal(tables.length, 20);
  for (const table of tables) {
    const here = sqliteJson(siteDb, `select count(*) n from "${table}"`)[0].n;
    const there = pg.json(`select count(*)::int n from public."${table}"`)[0].n;
    assert.equal(there, here, table);
  }
  assert.ok(pg.json(`select count(*)::int n from public.map_truck_locations_latest`)[0].n >= 1);
  assert.equal(pg.json(`select note from public.map_waypoint_pickup_events where session_id = 'run-moved'`)[0].note, "it's moved");

  const objects = sqliteJson(siteDb, 'select bucket, name, content_type from server_objects order by bucket, name');
  assert.equal(objects.length, 2);
  assert.deepEqual(storage.uploads.map((u) => ({ bucket: u.bucket, name: u.name, content_type: u.contentType })).sort((x, y) => x.bucket.localeCompare(y.bucket)),
    objects.sort((x, y) => x.bucket.localeCompare(y.bucket)));
  assert.equal(storage.uploads.find((u) => u.name === proofKey).bytes.toString(), 'proof jpeg');
  assert.ok(storage.uploads.every((u) => u.upsert === 'true'));

  // The moved team signs in with its password and sees its rows through the isolation.
  const login = await sqlClient(pg).rpc('team_login', { p_login_name: 'demo', p_password: 'demo-pass' });
  assert.equal(login.data?.team_id, session.team_id);
  const customers = await sqlClient(pg, login.data.token).from('map_customers').select('*', { count: 'exact', head: true });
  assert.equal(customers.count, 30);

  const again = await runCli(args, { TOVRIK_SUPABASE_SERVICE_KEY: SERVICE_KEY });
  assert.equal(again.code, 1);
  assert.match(again.stderr, /already holds teams/);

  const rowsOnly = pg.database('rows_only');
  rowsOnly.migrate();
  const withoutStorage = await runCli(['supabase', 'move', '--data', dataDir, '--postgres', rowsOnly.conninfo]);
  assert.equal(withoutStorage.code, 0, withoutStorage.stderr);
  assert.match(withoutStorage.stdout, /objects: 2 not moved \(no --storage-url\)/);

  await t.test('proof-image retention through the Storage API', async () => {
    const team = session.team_id;
    const daysAgo = (d) => new Date(Date.now() - d * 86400e3).toISOString();
    pg.sql(`
      insert into map_stop_proof_photos (id, team_id, side, storage_path, captured_at, admin_note) values
        ('old', '${team}', 'left', '${team}/a/old-left.jpg', '${daysAgo(31)}', 'note kept'),
        ('young', '${team}', 'left', '${team}/a/young-left.jpg', '${daysAgo(29)}', ''),
        ('stray', '${team}', 'right', 'elsewhere/a/stray-right.jpg', '${daysAgo(40)}', '');
      insert into storage.objects (bucket_id, name) values ('stop-proof-photos', '${team}/a/old-left.jpg'),
        ('stop-proof-photos', '${team}/a/young-left.jpg'), ('stop-proof-photos', 'elsewhere/a/stray-right.jpg');`);
    const purge = ['supabase', 'purge-proof-images', '--postgres', pg.conninfo, '--storage-url', storage.url];
    const env = { TOVRIK_SUPABASE_SERVICE_KEY: SERVICE_KEY };
    storage.state.down = true;
    const failed = await runCli(purge, env);
    assert.equal(failed.code, 1);
    const first = JSON.parse(failed.stdout);
    assert.deepEqual([first.scanned, first.deleted, first.expired, first.errors.map((e) => e.id)], [2, 0, 1, ['old']],
      'a failed delete leaves its row due; a key outside its team folder only expires');
    storage.state.down = false;
    const ok = await runCli(purge, env);
    assert.equal(ok.code, 0, ok.stderr);
    assert.deepEqual(JSON.parse(ok.stdout), { scanned: 1, deleted: 1, expired: 1, errors: [] });
    assert.deepEqual(JSON.parse((await runCli(purge, env)).stdout), { scanned: 0, deleted: 0, expired: 0, errors: [] });
    const rows = pg.json(`select id, storage_path, image_expired_at is not null expired, admin_note from map_stop_proof_photos where id in ('old', 'young', 'stray') order by id`);
    assert.deepEqual(rows, [
      { id: 'old', storage_path: null, expired: true, admin_note: 'note kept' },
      { id: 'stray', storage_path: null, expired: true, admin_note: '' },
      { id: 'young', storage_path: `${team}/a/young-left.jpg`, expired: false, admin_note: '' },
    ]);
    const left = pg.json(`select name from storage.objects where bucket_id = 'stop-proof-photos' and name like '%/a/%'`).map((r) => r.name).sort();
    assert.deepEqual(left, ['elsewhere/a/stray-right.jpg', `${team}/a/young-left.jpg`].sort());
  });
});
