// A database that lags behind the newest columns, served with --no-migrate: the errors the
// pages' fallbacks look for, then the upgrade at the next start keeping every row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, tempDataDir, addTeam, signIn, cli } from './support/harness.mjs';

test('schema lag and migration', async (t) => {
  const dataDir = tempDataDir(t);
  const old = await startServer(dataDir, ['--migrate-to', '1']);
  await old.stop();
  addTeam(dataDir, 'legacy', 'Legacy Team', 'legacy-pass');
  const server = await startServer(dataDir, ['--no-migrate']);
  t.after(() => server.stop());
  assert.match(server.output(), /schema version 1 \(not migrated\)/);
  const { db } = await signIn(server, 'legacy', 'legacy-pass');

  await t.test('a missing map_users answers the schema-cache error; map_drivers is read instead', async () => {
    const users = await db.from('map_users').select('id,name').eq('active', true).order('name');
    assert.equal(users.status, 404);
    assert.equal(users.error.code, 'PGRST205');
    assert.match(users.error.message, /map_users/);
    assert.match(users.error.message, /schema cache/);
    const drivers = await db.from('map_drivers').select('id,name,phone,pin,active').eq('active', true).order('name');
    assert.equal(drivers.error, null);
    assert.deepEqual(drivers.data, []);
    const write = await db.from('map_drivers').insert({ name: 'x' });
    assert.equal(write.error?.code, '42501', 'the legacy table is read-only');
  });

  await t.test('writes naming a newer column fail with a message the retry test matches, and the reduced write succeeds', async () => {
    const cases = [
      ['map_published_waypoints', { route_number: 1, sort_order: 0, is_home: true, alert: '', cadence_anchor_date: null }, 'alert', ['alert', 'cadence_anchor_date']],
      ['map_routes', { route_number: 1, name: 'Route 1', weekdays: ['Mon'] }, 'weekdays', ['weekdays']],
      ['map_trip_log', { route_number: 1, is_simulation: true }, 'is_simulation', ['is_simulation']],
    ];
    for (const [table, row, word, drop] of cases) {
      const first = await db.from(table).insert(row);
      assert.equal(first.error?.code, 'PGRST204', table);
      assert.match(first.error.message.toLowerCase(), new RegExp(word));
      assert.match(first.error.message.toLowerCase(), /schema cache|column/);
      const reduced = Object.fromEntries(Object.entries(row).filter(([k]) => !drop.includes(k)));
      const second = await db.from(table).insert(reduced);
      assert.equal(second.error, null, `${table} without ${drop}`);
    }
    const read = await db.from('map_routes').select('route_number,name,weekdays');
    assert.equal(read.error.code, '42703');
    assert.match(read.error.message, /weekdays/);
    assert.deepEqual((await db.from('map_routes').select('route_number,name')).data, [{ route_number: 1, name: 'Route 1' }]);
  });

  await t.test('the next start migrates and keeps every row', async () => {
    await server.stop();
    const upgraded = await startServer(dataDir);
    t.after(() => upgraded.stop());
    assert.match(upgraded.output(), /schema version 3\b/);
    const again = await signIn(upgraded, 'legacy', 'legacy-pass');
    const route = await again.db.from('map_routes').select('route_number,name,weekdays').single();
    assert.deepEqual(route.data, { route_number: 1, name: 'Route 1', weekdays: [] });
    assert.equal((await again.db.from('map_users').select('id')).error, null);
    assert.equal((await again.db.from('map_published_waypoints').insert({ route_number: 2, alert: 'Dog' })).error, null);
    assert.match(cli(['team', 'list', '--data', dataDir]).stdout, /^legacy\tLegacy Team\t[0-9a-f-]{36}\tactive$/m);
  });
});
