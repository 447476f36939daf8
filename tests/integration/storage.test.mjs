// The two buckets through supabase-js storage: upload with overwrite, public and signed reads,
// list, remove, team folders and keys that try to leave the object folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { twoTeams, rawHttp, client } from './support/harness.mjs';

const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 0xff, 0xd9]);

test('storage', async (t) => {
  const { server, a, b, idA, idB, tokenA, dataDir } = await twoTeams(t);

  await t.test('curb photo: upload with overwrite, content type and cache-control; public read', async () => {
    const key = '5b0e0c7e-0000-4000-8000-000000000001.jpg';
    const first = await a.storage.from('waypoint-photos').upload(key, new Blob([JPEG], { type: 'image/jpeg' }), { upsert: true, contentType: 'image/jpeg', cacheControl: '31536000' });
    assert.equal(first.error, null);
    assert.equal(first.data.path, key);
    const again = await a.storage.from('waypoint-photos').upload(key, new Blob([JPEG, JPEG], { type: 'image/jpeg' }), { upsert: true, contentType: 'image/jpeg', cacheControl: '31536000' });
    assert.equal(again.error, null, 'overwrite is allowed with upsert');
    const dup = await a.storage.from('waypoint-photos').upload(key, JPEG, { contentType: 'image/jpeg' });
    assert.ok(dup.error, 'without upsert an existing object is refused');
    const { data } = a.storage.from('waypoint-photos').getPublicUrl(key);
    const res = await fetch(data.publicUrl);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'image/jpeg');
    assert.equal(res.headers.get('cache-control'), 'max-age=31536000');
    assert.equal((await res.arrayBuffer()).byteLength, JPEG.length * 2);
    const raw = await a.storage.from('waypoint-photos').upload('5b0e0c7e-0000-4000-8000-000000000002.png', JPEG, { upsert: true, contentType: 'image/png', cacheControl: '31536000' });
    assert.equal(raw.error, null, 'a raw body upload works too');
    const png = await fetch(a.storage.from('waypoint-photos').getPublicUrl('5b0e0c7e-0000-4000-8000-000000000002.png').data.publicUrl);
    assert.equal(png.headers.get('content-type'), 'image/png');
  });

  const proofKey = (team, id, side) => `${team}/2026-03-01/${id}-${side}.jpg`;

  await t.test('proof photos: private, signed URLs one by one and as a list, expiring', async () => {
    for (const side of ['left', 'right']) {
      const up = await a.storage.from('stop-proof-photos').upload(proofKey(idA, 'p1', side), new Blob([JPEG], { type: 'image/jpeg' }), { upsert: true, contentType: 'image/jpeg' });
      assert.equal(up.error, null);
    }
    const publicRead = await fetch(`${server.url}/storage/v1/object/public/stop-proof-photos/${proofKey(idA, 'p1', 'left')}`);
    assert.notEqual(publicRead.status, 200, 'no public read of the private bucket');
    const one = await a.storage.from('stop-proof-photos').createSignedUrl(proofKey(idA, 'p1', 'left'), 3600);
    assert.equal(one.error, null);
    const signed = await fetch(one.data.signedUrl);
    assert.equal(signed.status, 200);
    assert.equal((await signed.arrayBuffer()).byteLength, JPEG.length);
    const list = await a.storage.from('stop-proof-photos').createSignedUrls([proofKey(idA, 'p1', 'left'), proofKey(idA, 'p1', 'right'), proofKey(idA, 'missing', 'left')], 3600);
    assert.equal(list.error, null);
    assert.equal(list.data.length, 3);
    assert.ok(list.data[0].signedUrl && list.data[1].signedUrl);
    assert.equal(list.data[2].signedUrl, null);
    for (const item of list.data.slice(0, 2)) assert.equal((await fetch(item.signedUrl)).status, 200);
    const tampered = one.data.signedUrl.replace('p1-left', 'p1-right');
    assert.notEqual((await fetch(tampered)).status, 200, 'a token is bound to its object');
    const expired = new URL(one.data.signedUrl);
    const [, mac] = expired.searchParams.get('token').split('.');
    expired.searchParams.set('token', `${Math.floor(Date.now() / 1000) - 1}.${mac}`);
    assert.notEqual((await fetch(expired)).status, 200, 'an altered expiry fails');
    const listed = await a.storage.from('stop-proof-photos').list(`${idA}/2026-03-01`);
    assert.deepEqual(listed.data.map((o) => o.name), ['p1-left.jpg', 'p1-right.jpg']);
  });

  await t.test("another team's proof objects stay out of reach", async () => {
    const key = proofKey(idA, 'p1', 'left');
    assert.ok((await b.storage.from('stop-proof-photos').createSignedUrl(key, 3600)).error);
    const signedList = await b.storage.from('stop-proof-photos').createSignedUrls([key], 3600);
    assert.equal(signedList.data[0].signedUrl, null);
    assert.ok((await b.storage.from('stop-proof-photos').download(key)).error);
    assert.deepEqual((await b.storage.from('stop-proof-photos').list(`${idA}/2026-03-01`)).data, []);
    const write = await b.storage.from('stop-proof-photos').upload(key, JPEG, { upsert: true, contentType: 'image/jpeg' });
    assert.ok(write.error, 'no write into another team folder');
    const removed = await b.storage.from('stop-proof-photos').remove([key]);
    assert.deepEqual(removed.data, []);
    const own = await b.storage.from('stop-proof-photos').upload(proofKey(idB, 'q1', 'left'), JPEG, { upsert: true, contentType: 'image/jpeg' });
    assert.equal(own.error, null);
    const still = await a.storage.from('stop-proof-photos').download(key);
    assert.equal(still.error, null, "team A's object is intact");
    const anon = await client(server).storage.from('stop-proof-photos').upload(proofKey(idA, 'anon', 'left'), JPEG, { upsert: true });
    assert.ok(anon.error, 'no upload without a team token');
  });

  await t.test('keys that could leave the object folder are refused', async () => {
    // Sent as written: fetch would resolve dot segments before the server ever saw them.
    const bad = ['../escape.jpg', `${idA}/../../tovrik.db`, `${idA}/./x.jpg`, `${idA}//x.jpg`, `${idA}/..%2f..%2fx.jpg`, '.hidden', `${idA}/a%5c..%5cb.jpg`, `${idA}/%00.jpg`];
    for (const key of bad) {
      const res = await rawHttp(server, 'POST', `/storage/v1/object/stop-proof-photos/${key}`, JPEG, {
        apikey: server.anonKey, 'x-team-token': tokenA, 'content-type': 'image/jpeg', 'x-upsert': 'true',
      });
      assert.notEqual(res.status, 200, key);
    }
    for (const key of ['../tovrik.db', '..%2Ftovrik.db', '%2e%2e/tovrik.db', '../../tovrik.db']) {
      const res = await rawHttp(server, 'GET', `/storage/v1/object/public/waypoint-photos/${key}`);
      assert.notEqual(res.status, 200, key);
      assert.ok(!res.body.includes('SQLite format'), key);
    }
    const top = readdirSync(dataDir).sort();
    assert.deepEqual(top.filter((n) => !n.startsWith('tovrik.db')), ['objects']);
    assert.ok(!existsSync(join(dataDir, 'escape.jpg')));
  });

  await t.test('remove deletes the object and its file', async () => {
    const key = proofKey(idA, 'gone', 'left');
    await a.storage.from('stop-proof-photos').upload(key, JPEG, { upsert: true, contentType: 'image/jpeg' });
    const removed = await a.storage.from('stop-proof-photos').remove([key]);
    assert.equal(removed.data.length, 1);
    assert.ok((await a.storage.from('stop-proof-photos').download(key)).error);
    assert.ok(!existsSync(join(dataDir, 'objects', 'stop-proof-photos', key)));
  });

  await t.test('proof-image retention: 30 days, row and note kept, once', async () => {
    const day = 86400000;
    const now = Date.now();
    const rows = [
      { id: 'old', days: 31 }, { id: 'edge', days: 30.001 }, { id: 'young', days: 29 },
    ];
    for (const r of rows) {
      const captured = new Date(now - r.days * day).toISOString();
      const key = `${idA}/${captured.slice(0, 10)}/${r.id}-left.jpg`;
      await a.storage.from('stop-proof-photos').upload(key, JPEG, { upsert: true, contentType: 'image/jpeg' });
      const { error } = await a.from('map_stop_proof_photos').upsert({ id: r.id, team_id: idA, side: 'left', storage_path: key, captured_at: captured, admin_note: `note ${r.id}`, image_expired_at: null }, { onConflict: 'id' });
      assert.equal(error, null);
      r.key = key;
    }
    const first = await a.rpc('map_purge_expired_proof_images');
    assert.equal(first.error, null);
    assert.deepEqual({ ...first.data, errors: first.data.errors.length }, { scanned: 2, deleted: 2, expired: 2, errors: 0 });
    const after = Object.fromEntries((await a.from('map_stop_proof_photos').select('id,storage_path,image_expired_at,admin_note').in('id', ['old', 'edge', 'young'])).data.map((r) => [r.id, r]));
    for (const id of ['old', 'edge']) {
      assert.equal(after[id].storage_path, null);
      assert.ok(after[id].image_expired_at);
      assert.equal(after[id].admin_note, `note ${id}`);
    }
    assert.equal(after.young.storage_path, rows[2].key);
    assert.ok((await a.storage.from('stop-proof-photos').download(rows[0].key)).error, 'the expired image is gone');
    assert.equal((await a.storage.from('stop-proof-photos').download(rows[2].key)).error, null);
    const second = await a.rpc('map_purge_expired_proof_images');
    assert.equal(second.data.scanned, 0, 'an expired row is not due again');
  });
});
