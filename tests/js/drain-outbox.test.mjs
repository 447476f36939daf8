// The outbox drain against a real supabase-js client whose requests are recorded: batches,
// upsert versus insert, and what a failing batch keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { drainOutbox } from '../../web/shared/drain-outbox.js';
import { recordingClient } from './lib/recording-client.mjs';

const quiet = { warn() {}, info() {} };

// An outbox in memory with the store's two calls.
function memoryOutbox(items) {
  let rows = items.map((item, i) => ({ seq: i + 1, queuedAt: 0, ...item }));
  return {
    getOutboxItems: async () => rows.slice(),
    deleteOutboxItems: async (seqs) => {
      const gone = new Set(seqs);
      rows = rows.filter((item) => !gone.has(item.seq));
    },
    left: () => rows,
  };
}

const fix = (i) => ({ table: 'map_truck_locations', row: { id: `fix-${i}`, lat: 43.7, lon: 7.4 } });

test('450 queued fixes go as upserts of 200, 200 and 50, in order, and leave the outbox', async () => {
  const { client, requests } = recordingClient();
  const outbox = memoryOutbox(Array.from({ length: 450 }, (_, i) => fix(i)));
  const result = await drainOutbox({ supabase: client, ...outbox, log: quiet });
  assert.deepEqual(result, { flushed: 450, remaining: 0 });
  assert.deepEqual(requests.map((r) => r.body.length), [200, 200, 50]);
  for (const r of requests) {
    assert.equal(r.method, 'POST');
    assert.equal(r.url.pathname, '/rest/v1/map_truck_locations');
    assert.equal(r.url.searchParams.get('on_conflict'), 'id');
    assert.match(r.headers.get('prefer'), /resolution=merge-duplicates/);
  }
  assert.deepEqual(requests.flatMap((r) => r.body.map((row) => row.id)), Array.from({ length: 450 }, (_, i) => `fix-${i}`));
});

test('a failing batch keeps its rows and the later ones in order; other tables still drain', async () => {
  let calls = 0;
  const { client, requests } = recordingClient({
    respond: (r) => (r.url.pathname.endsWith('/map_truck_locations') && ++calls === 2 ? { status: 500, body: { message: 'boom' } } : null),
  });
  const items = [
    { table: 'map_route_sessions', row: { id: 's1' } },
    ...Array.from({ length: 450 }, (_, i) => fix(i)),
    { table: 'map_waypoint_pickup_events', row: { waypoint_id: 'w1', session_id: 's1' } },
  ];
  const outbox = memoryOutbox(items);
  const result = await drainOutbox({ supabase: client, ...outbox, log: quiet });
  assert.deepEqual(result, { flushed: 202, remaining: 250 });
  assert.deepEqual(
    requests.map((r) => [r.url.pathname.split('/').pop(), r.body.length]),
    [
      ['map_route_sessions', 1],
      ['map_truck_locations', 200],
      ['map_truck_locations', 200],
      ['map_waypoint_pickup_events', 1],
    ],
  );
  assert.deepEqual(outbox.left().map((item) => item.row.id), Array.from({ length: 250 }, (_, i) => `fix-${200 + i}`));
  // The next round retries from the same row.
  const again = await drainOutbox({ supabase: client, ...outbox, log: quiet });
  assert.deepEqual(again, { flushed: 250, remaining: 0 });
  assert.equal(requests[4].body[0].id, 'fix-200');
});

test('pickup events are inserted (skipping rows already there when they carry ids), sessions and fixes upserted; an exception counts as a failure', async () => {
  const { client, requests } = recordingClient({
    respond: (r) => (r.url.pathname.endsWith('/map_route_sessions') ? { status: 400, body: { message: 'no' } } : null),
  });
  const outbox = memoryOutbox([
    { table: 'map_waypoint_pickup_events', row: { id: 'p1' } },
    { table: 'map_route_sessions', row: { id: 's1' } },
    { table: 'map_waypoint_pickup_events', row: { id: 'p2' } },
  ]);
  const result = await drainOutbox({ supabase: client, ...outbox, log: quiet });
  assert.deepEqual(result, { flushed: 2, remaining: 1 });
  const pickups = requests.find((r) => r.url.pathname.endsWith('/map_waypoint_pickup_events'));
  assert.equal(pickups.url.searchParams.get('on_conflict'), 'id');
  assert.match(pickups.headers.get('prefer'), /resolution=ignore-duplicates/);
  assert.deepEqual(pickups.body.map((row) => row.id), ['p1', 'p2']);

  const plain = recordingClient();
  await drainOutbox({ supabase: plain.client, ...memoryOutbox([{ table: 'map_waypoint_pickup_events', row: { waypoint_id: 'w' } }]), log: quiet });
  assert.equal(plain.requests[0].url.searchParams.get('on_conflict'), null);
  assert.doesNotMatch(plain.requests[0].headers.get('prefer') ?? '', /resolution/);

  const throwing = { from: () => ({ upsert: () => Promise.reject(new Error('network')), insert: () => Promise.reject(new Error('network')) }) };
  const outbox2 = memoryOutbox([fix(1)]);
  assert.deepEqual(await drainOutbox({ supabase: throwing, ...outbox2, log: quiet }), { flushed: 0, remaining: 1 });
});

test('an empty outbox sends nothing; missing parts are refused', async () => {
  const { client, requests } = recordingClient();
  assert.deepEqual(await drainOutbox({ supabase: client, ...memoryOutbox([]), log: quiet }), { flushed: 0, remaining: 0 });
  assert.equal(requests.length, 0);
  await assert.rejects(drainOutbox({ supabase: client }), /drainOutbox requires supabase, getOutboxItems, and deleteOutboxItems/);
});

test('pickups with a device key skip a key already stored; a database without the key column gets the plain insert', async () => {
  const keyed = [
    { table: 'map_waypoint_pickup_events', row: { client_event_id: 'k1', waypoint_id: 'w1' } },
    { table: 'map_waypoint_pickup_events', row: { client_event_id: 'k2', waypoint_id: 'w2' } },
  ];
  const current = recordingClient();
  assert.deepEqual(await drainOutbox({ supabase: current.client, ...memoryOutbox(keyed), log: quiet }), { flushed: 2, remaining: 0 });
  assert.equal(current.requests.length, 1);
  assert.equal(current.requests[0].url.searchParams.get('on_conflict'), 'team_id,client_event_id');
  assert.match(current.requests[0].headers.get('prefer'), /resolution=ignore-duplicates/);

  const lagging = recordingClient({
    respond: (r) => (r.url.searchParams.get('on_conflict')
      ? { status: 400, body: { code: 'PGRST204', message: "Could not find the 'client_event_id' column of 'map_waypoint_pickup_events' in the schema cache" } }
      : null),
  });
  assert.deepEqual(await drainOutbox({ supabase: lagging.client, ...memoryOutbox(keyed), log: quiet }), { flushed: 2, remaining: 0 });
  const [first, second] = lagging.requests;
  assert.equal(first.url.searchParams.get('on_conflict'), 'team_id,client_event_id');
  assert.equal(second.url.searchParams.get('on_conflict'), null);
  assert.deepEqual(second.body, [{ waypoint_id: 'w1' }, { waypoint_id: 'w2' }]);

  const failing = recordingClient({ respond: () => ({ status: 500, body: { message: 'boom' } }) });
  assert.deepEqual(await drainOutbox({ supabase: failing.client, ...memoryOutbox(keyed), log: quiet }), { flushed: 0, remaining: 2 });
  assert.equal(failing.requests.length, 1, 'any other failure is not retried without the key');
});
