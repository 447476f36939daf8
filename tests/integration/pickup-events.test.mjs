// A pickup is stored once however often its write is sent: the device key makes a replay after a
// lost answer a no-op, within the team; an older database without the key column still takes the
// pickup as a plain insert. On tovrik-server and on PostgreSQL with the Supabase migrations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, tempDataDir, addTeam, signIn, twoTeams } from './support/harness.mjs';
import { startPostgres } from './support/postgres.mjs';
import { sqlClient } from './support/postgrest-sql.mjs';
import { addPgTeam } from './support/pg-teams.mjs';
import { writeRunRows } from '../../web/shared/drain-outbox.js';
import { buildPickupEventPayload } from '../../web/shared/driver-events.js';
import { newUuid } from '../../web/shared/gps-recording.js';

const TABLE = 'map_waypoint_pickup_events';

function pickup(extra = {}) {
  return buildPickupEventPayload({
    waypoint: { id: newUuid(), waypointId: newUuid(), gallonsPerCart: 30 },
    cans: 1.5,
    outcome: 'collected',
    identity: { route_number: 3 },
    sessionId: 'run-1',
    clientEventId: newUuid(),
    ...extra,
  });
}

async function rowsOf(db, filter = {}) {
  let q = db.from(TABLE).select('id,client_event_id,extra_gallons,waypoint_id');
  for (const [k, v] of Object.entries(filter)) q = q.eq(k, v);
  const { data, error } = await q;
  assert.equal(error, null, JSON.stringify(error));
  return data;
}

test('pickup events on tovrik-server', async (t) => {
  const { a, b } = await twoTeams(t);

  await t.test('the same confirmation sent three times is one row with the server key and 45 gallons', async () => {
    const row = pickup();
    for (let i = 0; i < 3; i += 1) assert.equal((await writeRunRows(a, TABLE, [row])).error, null);
    const stored = await rowsOf(a, { client_event_id: row.client_event_id });
    assert.equal(stored.length, 1);
    assert.equal(stored[0].extra_gallons, 45);
    assert.notEqual(stored[0].id, row.client_event_id, 'the server key is the server\'s own');
    // A batch replay mixing a stored row and a new one adds only the new one.
    const fresh = pickup();
    assert.equal((await writeRunRows(a, TABLE, [row, fresh])).error, null);
    assert.equal((await rowsOf(a)).length, 2);
  });

  await t.test('the key is unique within a team only; rows without a key insert as before', async () => {
    const row = pickup();
    assert.equal((await writeRunRows(a, TABLE, [row])).error, null);
    assert.equal((await writeRunRows(b, TABLE, [row])).error, null);
    assert.equal((await rowsOf(b, { client_event_id: row.client_event_id })).length, 1);
    assert.equal((await rowsOf(a, { client_event_id: row.client_event_id })).length, 1);
    const { client_event_id: _k, ...legacy } = pickup();
    await writeRunRows(b, TABLE, [legacy]);
    await writeRunRows(b, TABLE, [legacy]);
    assert.equal((await rowsOf(b, { waypoint_id: legacy.waypoint_id })).length, 2, 'old rows: the office\'s duplicate audit');
  });
});

test('pickup events against a database without the key column', async (t) => {
  const dataDir = tempDataDir(t);
  const old = await startServer(dataDir, ['--migrate-to', '2']);
  await old.stop();
  addTeam(dataDir, 'lagging', 'Lagging Team', 'lag-pass');
  const server = await startServer(dataDir, ['--no-migrate']);
  t.after(() => server.stop());
  const { db } = await signIn(server, 'lagging', 'lag-pass');
  const row = pickup();
  const keyed = await db.from(TABLE).upsert([row], { onConflict: 'team_id,client_event_id', ignoreDuplicates: true });
  assert.match(keyed.error?.message ?? '', /client_event_id/, 'the keyed write is refused naming the column');
  assert.equal((await writeRunRows(db, TABLE, [row])).error, null, 'falls back to the plain insert');
  const { data } = await db.from(TABLE).select('waypoint_id,extra_gallons');
  assert.deepEqual(data, [{ waypoint_id: row.waypoint_id, extra_gallons: 45 }]);
});

test('pickup events on PostgreSQL', async (t) => {
  const pg = startPostgres(t);
  pg.migrate();
  addPgTeam(pg, 'alpha', 'Alpha Waste', 'alpha-pass');
  addPgTeam(pg, 'bravo', 'Bravo Waste', 'bravo-pass');
  const token = async (login, password) => (await sqlClient(pg).rpc('team_login', { p_login_name: login, p_password: password })).data.token;
  const a = sqlClient(pg, await token('alpha', 'alpha-pass'));
  const b = sqlClient(pg, await token('bravo', 'bravo-pass'));
  const row = pickup();
  for (let i = 0; i < 2; i += 1) assert.equal((await writeRunRows(a, TABLE, [row])).error, null);
  assert.equal((await writeRunRows(b, TABLE, [row])).error, null);
  assert.equal((await rowsOf(a, { client_event_id: row.client_event_id })).length, 1);
  assert.equal((await rowsOf(b, { client_event_id: row.client_event_id })).length, 1);
});
