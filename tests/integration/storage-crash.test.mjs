// kill -9 in the middle of object overwrites and deletes, many times over: after each restart
// every acknowledged object reads back with exactly its metadata, and no file is left that no
// object names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { tempDataDir, addTeam, startServer, signIn } from './support/harness.mjs';

const KEYS = 12;
const ROUNDS = 6;

// Version v of a key: its bytes say which version they are, and the type alternates.
const bytesOf = (v) => new Uint8Array(16 + (v % 7) * 100).fill(v & 255);
const typeOf = (v) => (v % 2 ? 'image/png' : 'image/jpeg');

function filesUnder(dir) {
  let n = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) n += e.isDirectory() ? filesUnder(join(dir, e.name)) : 1;
  return n;
}

test('objects survive kill -9 during overwrites and deletes', async (t) => {
  const dataDir = tempDataDir(t);
  const team = addTeam(dataDir, 'crash', 'Crash Test', 'crash-pass');
  const keyOf = (k) => `${team}/crash/k${k}.jpg`;
  // Per key: what the last acknowledged operation left (a version, or null for deleted), and
  // the operation in flight when the server died (its result may or may not have landed).
  const state = Array.from({ length: KEYS }, () => ({ acked: null, pending: undefined, next: 1 }));

  for (let round = 0; round < ROUNDS; round++) {
    const server = await startServer(dataDir);
    const { db } = await signIn(server, 'crash', 'crash-pass');
    const bucket = db.storage.from('stop-proof-photos');

    // Everything acknowledged before is there, whole, with its own metadata.
    const listed = new Map(((await bucket.list(`${team}/crash`, { limit: 1000 })).data ?? []).map((o) => [o.name, o]));
    for (let k = 0; k < KEYS; k++) {
      const s = state[k];
      const entry = listed.get(`k${k}.jpg`);
      const allowed = [s.acked, ...(s.pending === undefined ? [] : [s.pending])];
      if (!entry) {
        assert.ok(allowed.includes(null), `round ${round}: key ${k} lost (acknowledged v${s.acked})`);
        s.acked = null;
      } else {
        const { data, error } = await bucket.download(keyOf(k));
        assert.equal(error, null);
        const bytes = new Uint8Array(await data.arrayBuffer());
        const v = bytes[0];
        const version = allowed.find((a) => a !== null && (a & 255) === v);
        assert.ok(version !== undefined, `round ${round}: key ${k} holds v${v}, expected one of ${allowed}`);
        assert.equal(bytes.length, bytesOf(version).length, 'bytes match the version');
        assert.equal(entry.metadata.size, bytes.length, 'metadata size matches the bytes');
        assert.equal(entry.metadata.mimetype, typeOf(version), 'metadata type matches the bytes');
        s.acked = version;
      }
      s.pending = undefined;
    }
    assert.equal(filesUnder(join(dataDir, 'objects')), listed.size, `round ${round}: one file per object, no strays`);
    if (round === ROUNDS - 1) {
      await server.stop();
      break;
    }

    let dead = false;
    const worker = async (k) => {
      const s = state[k];
      while (!dead) {
        const del = s.acked !== null && Math.random() < 0.25;
        const v = del ? null : s.next++;
        s.pending = v;
        try {
          const { error } = del
            ? await bucket.remove([keyOf(k)])
            : await bucket.upload(keyOf(k), bytesOf(v), { upsert: true, contentType: typeOf(v) });
          if (dead) return; // the answer raced the kill: leave it pending
          assert.equal(error, null);
          s.acked = v;
          s.pending = undefined;
        } catch {
          return; // the server went away mid-request
        }
      }
    };
    const workers = Array.from({ length: KEYS }, (_, k) => worker(k));
    await new Promise((r) => setTimeout(r, 400 + Math.random() * 800));
    dead = true;
    await server.kill();
    await Promise.all(workers);
  }
});
