// Acknowledged writes survive kill -9: many concurrent writers, a hard kill in the middle, a
// restart, and every row (and object) that got its answer is there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { twoTeams, startServer, signIn } from './support/harness.mjs';

test('every acknowledged write survives kill -9', async (t) => {
  const { server, a, idA, dataDir } = await twoTeams(t);
  const acknowledged = new Set();
  const objects = new Set();
  let stop = false;
  const writer = async (w) => {
    for (let i = 0; !stop; i++) {
      const id = `w${w}-${i}`;
      const single = i % 3 !== 0;
      const rows = single ? [{ id, lat: 43.7, lon: 7.4, recorded_at: new Date().toISOString(), session_id: `run-${w}` }]
        : [0, 1, 2].map((k) => ({ id: `${id}-${k}`, lat: 43.7, lon: 7.4, recorded_at: new Date().toISOString(), session_id: `run-${w}` }));
      try {
        const { error } = single ? await a.from('map_truck_locations').upsert(rows[0], { onConflict: 'id' })
          : await a.from('map_truck_locations').insert(rows);
        if (!error) rows.forEach((r) => acknowledged.add(r.id));
      } catch {
        return; // the server went away mid-request: not acknowledged
      }
      if (w === 0 && i % 5 === 0) {
        const key = `${idA}/2026-03-01/${id}-left.jpg`;
        try {
          const { error } = await a.storage.from('stop-proof-photos').upload(key, new Uint8Array([1, 2, 3, i & 255]), { upsert: true, contentType: 'image/jpeg' });
          if (!error) objects.add(key);
        } catch {
          return;
        }
      }
    }
  };
  const writers = Array.from({ length: 16 }, (_, w) => writer(w));
  await new Promise((r) => setTimeout(r, 2500));
  await server.kill();
  stop = true;
  await Promise.all(writers);
  assert.ok(acknowledged.size > 50, `enough writes before the kill (${acknowledged.size})`);
  t.diagnostic(`${acknowledged.size} rows and ${objects.size} objects acknowledged before kill -9`);

  const again = await startServer(dataDir);
  t.after(() => again.stop());
  const { db } = await signIn(again, 'alpha', 'alpha-pass');
  const present = new Set();
  for (let from = 0; ; from += 1000) {
    const { data, error } = await db.from('map_truck_locations').select('id').order('id').range(from, from + 999);
    assert.equal(error, null);
    data.forEach((r) => present.add(r.id));
    if (data.length < 1000) break;
  }
  const missing = [...acknowledged].filter((id) => !present.has(id));
  assert.deepEqual(missing, [], `${missing.length} of ${acknowledged.size} acknowledged rows lost`);
  for (const key of objects) {
    const { error } = await db.storage.from('stop-proof-photos').download(key);
    assert.equal(error, null, key);
  }
});
