// What an attacker or a large fleet does to the data service: many idle and slow connections,
// deep JSON, range floods, endless chunked bodies, parallel password guesses, huge inserts,
// other teams' curb photos, stale tokens and malformed values. The server must answer each
// with a bounded refusal and stay up for everyone else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { request } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { twoTeams, rawFetch, signIn, cli, client } from './support/harness.mjs';

const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 0xff, 0xd9]);
const HANG = 20000; // an answer slower than this is a hang

function openSocket(server) {
  const { hostname, port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const s = connect({ host: hostname, port: Number(port) }, () => resolve(s));
    s.on('error', reject);
  });
}

// Sends a chunked body of `total` bytes as fast as the server takes it; resolves with the
// status and how much was sent before the answer came.
function chunkedUpload(server, path, headers, total) {
  const { hostname, port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    let sent = 0;
    let answered = null;
    const req = request({ host: hostname, port, method: 'POST', path, headers: { ...headers, 'transfer-encoding': 'chunked' } }, (res) => {
      answered = { status: res.statusCode, sentBeforeAnswer: sent };
      res.resume();
      res.on('end', () => resolve(answered));
    });
    req.on('error', (e) => (answered ? resolve(answered) : reject(e)));
    const chunk = Buffer.alloc(1 << 20, 0x61);
    const pump = () => {
      while (sent < total && !answered) {
        sent += chunk.length;
        if (!req.write(chunk)) return req.once('drain', pump);
      }
      if (!answered) req.end();
    };
    pump();
  });
}

test('hostile input and fleet scale', async (t) => {
  const { server, a, b, idA, tokenA, dataDir } = await twoTeams(t, ['--max-write-rows', '2000']);
  const alive = async () => {
    const res = await rawFetch(server, '/rest/v1/map_customers?select=id', { token: tokenA, signal: AbortSignal.timeout(HANG) });
    assert.equal(res.status, 200);
  };

  await t.test('idle keep-alive connections and header tricklers hold no request thread', async () => {
    const idle = await Promise.all(Array.from({ length: 1000 }, () => openSocket(server)));
    const slow = await Promise.all(Array.from({ length: 300 }, () => openSocket(server)));
    for (const s of slow) s.write('GET /rest/v1/map_customers HTTP/1.1\r\nHost: x\r\n');
    const started = Date.now();
    await Promise.all(Array.from({ length: 50 }, () => alive()));
    const took = Date.now() - started;
    for (const s of [...idle, ...slow]) s.destroy();
    assert.ok(took < HANG, `50 requests beside 1300 idle or slow connections took ${took} ms`);
  });

  await t.test('a head that never ends is cut off at its size cap', async () => {
    const s = await openSocket(server);
    const answer = new Promise((resolve) => {
      let text = '';
      s.on('data', (d) => (text += d));
      s.on('close', () => resolve(text));
      s.on('error', () => resolve(text));
    });
    s.write('GET / HTTP/1.1\r\n');
    for (let i = 0; i < 100 && !s.destroyed; i++) s.write(`X-Pad-${i}: ${'p'.repeat(1000)}\r\n`);
    assert.match(await answer, /^HTTP\/1\.1 431/);
  });

  await t.test('JSON nested 100,000 deep is a 400, in a column and in storage paths', async () => {
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const insert = await rawFetch(server, '/rest/v1/map_routes', {
      token: tokenA, method: 'POST', headers: { 'content-type': 'application/json' },
      body: `{"route_number":1,"polyline_coords":${deep}}`,
    });
    assert.equal(insert.status, 400);
    assert.equal((await insert.json()).code, 'PGRST102');
    const sign = await rawFetch(server, '/storage/v1/object/sign/stop-proof-photos', {
      token: tokenA, method: 'POST', headers: { 'content-type': 'application/json' },
      body: `{"expiresIn":60,"paths":${deep}}`,
    });
    assert.equal(sign.status, 400);
    const filter = await rawFetch(server, `/rest/v1/map_routes?polyline_coords=eq.${'['.repeat(5000)}`, { token: tokenA });
    assert.equal(filter.status, 400);
    const shallow = await a.from('map_routes').insert({ route_number: 1, polyline_coords: [[[7.4, 43.7]]] });
    assert.equal(shallow.error, null, 'ordinary nesting is fine');
    await alive();
  });

  await t.test('a thousand byte ranges cost one: merged, and capped to the whole body', async () => {
    const page = await fetch(`${server.url}/login/`);
    const size = (await page.arrayBuffer()).byteLength;
    const copies = `bytes=0-${',0-'.repeat(999)}`;
    const res = await fetch(`${server.url}/login/`, { headers: { range: copies } });
    assert.equal(res.status, 206);
    assert.equal((await res.arrayBuffer()).byteLength, size);
    const scattered = `bytes=${Array.from({ length: 500 }, (_, i) => `${i * 4}-${i * 4}`).join(',')}`;
    const whole = await fetch(`${server.url}/login/`, { headers: { range: scattered } });
    assert.equal(whole.status, 200);
    assert.equal((await whole.arrayBuffer()).byteLength, size);
    const two = await fetch(`${server.url}/login/`, { headers: { range: 'bytes=0-9,20-29' } });
    assert.equal(two.status, 206);
    assert.match(two.headers.get('content-type'), /^multipart\/byteranges; boundary=/);
    const none = await fetch(`${server.url}/login/`, { headers: { range: `bytes=${size}-` } });
    assert.equal(none.status, 416);
    assert.equal(none.headers.get('content-range'), `bytes */${size}`);
  });

  await t.test('a chunked body is capped while it streams; without a key it is never read', async () => {
    const noKey = await chunkedUpload(server, '/storage/v1/object/stop-proof-photos/x.jpg', {}, 120 << 20);
    assert.equal(noKey.status, 401);
    assert.ok(noKey.sentBeforeAnswer < 60 << 20, `sent ${noKey.sentBeforeAnswer} bytes before the 401`);
    const big = await chunkedUpload(server, `/storage/v1/object/stop-proof-photos/${idA}/big.jpg`,
      { apikey: server.anonKey, 'x-team-token': tokenA, 'content-type': 'image/jpeg' }, 120 << 20);
    assert.equal(big.status, 413);
    assert.ok(big.sentBeforeAnswer < 100 << 20, `sent ${big.sentBeforeAnswer} bytes before the 413`);
    await alive();
  });

  await t.test('parallel password guesses are counted before they are checked', async () => {
    const guesses = await Promise.all(Array.from({ length: 40 }, () =>
      client(server).rpc('team_login', { p_login_name: 'bravo', p_password: 'wrong-guess' })));
    const checked = guesses.filter((g) => !g.error).length;
    const refused = guesses.filter((g) => g.error?.code === 'P0001').length;
    assert.ok(checked <= 5, `${checked} of 40 parallel guesses were checked`);
    assert.equal(checked + refused, 40);
  });

  await t.test('rows per write are capped, in inserts, updates and deletes; the cap is a setting', async () => {
    const rows = (n) => Array.from({ length: n }, (_, i) => ({ id: `cap-${n}-${i}`, lat: 43.7, lon: 7.4, recorded_at: '2026-03-01T10:00:00Z' }));
    const over = await a.from('map_truck_locations').insert(rows(2001));
    assert.equal(over.status, 413);
    assert.equal(over.error.code, '54000');
    assert.equal((await a.from('map_truck_locations').insert(rows(2000))).error, null);
    assert.equal((await a.from('map_truck_locations').insert(rows(1))).error, null);

    // 2001 rows match: a PATCH or DELETE over all of them is refused whole.
    const patch = await a.from('map_truck_locations').update({ speed_mps: 9 }).like('id', 'cap-%');
    const del = await a.from('map_truck_locations').delete().like('id', 'cap-%');
    for (const refused of [patch, del]) {
      assert.equal(refused.status, 413);
      assert.equal(refused.error.code, '54000');
    }
    const count = async (filter) => (await filter(a.from('map_truck_locations').select('id', { count: 'exact', head: true }))).count;
    assert.equal(await count((q) => q.like('id', 'cap-%')), 2001);
    assert.equal(await count((q) => q.eq('speed_mps', 9)), 0, 'nothing of a refused PATCH is written');
    assert.equal((await a.from('map_truck_locations').update({ speed_mps: 9 }).like('id', 'cap-2000-%')).error, null);
    assert.equal(await count((q) => q.eq('speed_mps', 9)), 2000);
    assert.equal((await a.from('map_truck_locations').delete().like('id', 'cap-2000-%')).error, null);
    assert.equal(await count((q) => q.like('id', 'cap-%')), 1);
  });

  await t.test('curb photos record their team: no overwrite or delete by another team', async () => {
    const { data: customer } = await a.from('map_customers').insert({ name: 'Quai' }).select('id').single();
    const { data: wp } = await a.from('map_waypoints').insert({ customer_id: customer.id, address: '1 Quai' }).select('id').single();
    for (const key of [`${wp.id}/1.jpg`, 'not-a-waypoint.jpg']) {
      assert.equal((await a.storage.from('waypoint-photos').upload(key, JPEG, { upsert: true, contentType: 'image/jpeg' })).error, null, key);
      const overwrite = await b.storage.from('waypoint-photos').upload(key, new Uint8Array([1]), { upsert: true, contentType: 'image/jpeg' });
      assert.ok(overwrite.error, `overwrite of ${key}`);
      assert.deepEqual((await b.storage.from('waypoint-photos').remove([key])).data, [], `delete of ${key}`);
      const still = await fetch(a.storage.from('waypoint-photos').getPublicUrl(key).data.publicUrl);
      assert.equal((await still.arrayBuffer()).byteLength, JPEG.length, key);
    }
    assert.ok((await b.storage.from('waypoint-photos').upload(`${wp.id}/2.jpg`, JPEG, { contentType: 'image/jpeg' })).error,
      "a new key under another team's waypoint");
  });

  await t.test('signed URLs percent-encode the key and die with the version they were made for', async () => {
    const key = `${idA}/odd #1 ?x=100%.jpg`;
    assert.equal((await a.storage.from('stop-proof-photos').upload(key, JPEG, { upsert: true, contentType: 'image/jpeg' })).error, null);
    const signed = await a.storage.from('stop-proof-photos').createSignedUrl(key, 3600);
    const first = await fetch(signed.data.signedUrl);
    assert.equal(first.status, 200);
    assert.equal((await first.arrayBuffer()).byteLength, JPEG.length);
    await a.storage.from('stop-proof-photos').upload(key, new Uint8Array([9, 9]), { upsert: true, contentType: 'image/jpeg' });
    assert.notEqual((await fetch(signed.data.signedUrl)).status, 200, 'an old URL does not serve the new object');
  });

  await t.test('value errors are 400s with the Postgres code, never 500', async () => {
    const cases = [
      ['/rest/v1/map_routes?weekdays=eq.{a,%FF}', '22021'],
      ['/rest/v1/map_trucks?gps_baud=eq.99999999999999999999', '22003'],
    ];
    for (const [path, code] of cases) {
      const res = await rawFetch(server, path, { token: tokenA });
      assert.equal(res.status, 400, path);
      assert.equal((await res.json()).code, code, path);
    }
    const baud = await a.from('map_trucks').insert({ name: 'T', gps_baud: 18446744073709551615n.toString() }).select();
    assert.equal(baud.error?.code, '22003', 'a baud past bigint from text');
    const raw = await rawFetch(server, '/rest/v1/map_trucks', {
      token: tokenA, method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"name":"T","gps_baud":18446744073709551615}',
    });
    assert.equal(raw.status, 400);
    assert.equal((await raw.json()).code, '22003');
    const badKey = await rawFetch(server, `/storage/v1/object/stop-proof-photos/${idA}/%FF.jpg`, { token: tokenA });
    assert.equal(badKey.status, 400);
    const list = await rawFetch(server, '/storage/v1/object/list/stop-proof-photos', {
      token: tokenA, method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"prefix":5}',
    });
    assert.equal(list.status, 400);
  });

  await t.test('map_drivers shows nothing while two teams share the database', async () => {
    const drivers = await a.from('map_drivers').select('id,name,pin');
    assert.deepEqual(drivers.data, []);
  });

  await t.test('a team password change signs out every device of the team', async () => {
    const other = await signIn(server, 'alpha', 'alpha-pass');
    const changed = cli(['team', 'set-password', '--data', dataDir, '--login', 'alpha'], 'alpha-pass-2\n');
    assert.equal(changed.code, 0, changed.stderr);
    for (const token of [tokenA, other.session.token]) {
      const res = await rawFetch(server, '/rest/v1/map_customers?select=id', { token });
      assert.equal(res.status, 401);
    }
    const fresh = await signIn(server, 'alpha', 'alpha-pass-2');
    assert.equal((await fresh.db.from('map_customers').select('id')).error, null);
  });
});
