import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TEAM_TABLES, stampTeam, withTeamScope } from '../../web/shared/team-scope.js';
import { recordingClient } from './lib/recording-client.mjs';
import { installMemoryStorage } from './lib/memory-storage.mjs';

const TEAM = 'team-a';
const ALL_TABLES = [
  'map_users', 'map_trucks', 'map_routes', 'map_driver_routes', 'map_driver_trucks',
  'map_trip_log', 'map_truck_locations', 'map_truck_locations_latest', 'map_published_waypoints',
  'map_customers', 'map_waypoint_pickup_events', 'map_route_sessions', 'map_waypoints',
  'map_waypoint_services', 'map_route_waypoints', 'map_services', 'map_home_settings',
  'map_stop_proof_photos',
];

function scoped(resolve = () => TEAM) {
  const { client, requests } = recordingClient();
  withTeamScope(client, resolve);
  return { client, requests };
}

const teamFilters = (request) => request.url.searchParams.getAll('team_id');

// Each operation, how to run it, and what the request must show.
const OPERATIONS = [
  {
    name: 'select',
    run: (q) => q.select('*'),
    check: (r) => assert.deepEqual(teamFilters(r), [`eq.${TEAM}`]),
  },
  {
    name: 'insert',
    run: (q) => q.insert({ name: 'x' }),
    check: (r) => {
      assert.deepEqual(r.body, { name: 'x', team_id: TEAM });
      assert.deepEqual(teamFilters(r), []);
    },
  },
  {
    name: 'upsert',
    run: (q) => q.upsert({ id: 'r1' }, { onConflict: 'id' }),
    check: (r) => {
      assert.deepEqual(r.body, { id: 'r1', team_id: TEAM });
      assert.equal(r.url.searchParams.get('on_conflict'), 'id');
    },
  },
  {
    name: 'update',
    run: (q) => q.update({ name: 'y' }).eq('id', '7'),
    check: (r) => {
      assert.equal(r.method, 'PATCH');
      assert.deepEqual(r.body, { name: 'y' });
      assert.deepEqual(teamFilters(r), [`eq.${TEAM}`]);
      assert.equal(r.url.searchParams.get('id'), 'eq.7');
    },
  },
  {
    name: 'delete',
    run: (q) => q.delete().eq('route_number', 3),
    check: (r) => {
      assert.equal(r.method, 'DELETE');
      assert.deepEqual(teamFilters(r), [`eq.${TEAM}`]);
    },
  },
];

test('TEAM_TABLES holds exactly the 18 team-owned tables', () => {
  assert.deepEqual([...TEAM_TABLES].sort(), [...ALL_TABLES].sort());
  assert.ok(!TEAM_TABLES.has('map_teams'));
  assert.ok(!TEAM_TABLES.has('map_drivers'));
});

test('every team table is scoped on every operation', async (t) => {
  for (const table of ALL_TABLES) {
    for (const op of OPERATIONS) {
      await t.test(`${table} ${op.name}`, async () => {
        const { client, requests } = scoped();
        await op.run(client.from(table));
        assert.equal(requests.length, 1);
        assert.equal(requests[0].url.pathname, `/rest/v1/${table}`);
        op.check(requests[0]);
      });
    }
  }
});

test('tables outside the set pass through unscoped', async (t) => {
  for (const table of ['map_teams', 'map_drivers', 'some_other_table']) {
    await t.test(table, async () => {
      const { client, requests } = scoped();
      await client.from(table).select('*');
      await client.from(table).insert({ a: 1 });
      await client.from(table).update({ a: 2 }).eq('id', 1);
      await client.from(table).delete().eq('id', 1);
      for (const request of requests) assert.deepEqual(teamFilters(request), []);
      assert.deepEqual(requests[1].body, { a: 1 });
    });
  }
});

test('select keeps chaining: filters, order, limit, head count', async () => {
  const { client, requests } = scoped();
  await client.from('map_routes').select('route_number,name').gte('route_number', 2)
    .order('route_number', { ascending: false }).limit(5);
  await client.from('map_truck_locations').select('*', { count: 'exact', head: true }).eq('session_id', 's');
  const [list, count] = requests;
  assert.deepEqual(teamFilters(list), [`eq.${TEAM}`]);
  assert.equal(list.url.searchParams.get('route_number'), 'gte.2');
  assert.equal(list.url.searchParams.get('order'), 'route_number.desc');
  assert.equal(list.url.searchParams.get('limit'), '5');
  assert.equal(count.method, 'HEAD');
  assert.deepEqual(teamFilters(count), [`eq.${TEAM}`]);
  assert.match(count.headers.get('prefer'), /count=exact/);
});

test('insert of an array stamps every row and leaves the caller objects alone', async () => {
  const { client, requests } = scoped();
  const rows = [{ n: 1 }, { n: 2, team_id: null }, { n: 3 }];
  const before = structuredClone(rows);
  await client.from('map_trip_log').insert(rows);
  assert.deepEqual(requests[0].body, [
    { n: 1, team_id: TEAM },
    { n: 2, team_id: TEAM },
    { n: 3, team_id: TEAM },
  ]);
  assert.deepEqual(rows, before);
});

test('a row that already names a team keeps it; the conflict option reaches the server', async () => {
  const { client, requests } = scoped();
  const row = { id: 'p1', team_id: 'team-explicit' };
  await client.from('map_stop_proof_photos').upsert(row, { onConflict: 'id', ignoreDuplicates: true });
  assert.deepEqual(requests[0].body, { id: 'p1', team_id: 'team-explicit' });
  assert.equal(requests[0].url.searchParams.get('on_conflict'), 'id');
  assert.match(requests[0].headers.get('prefer'), /resolution=ignore-duplicates/);
});

test('a select chained after an insert is not filtered again', async () => {
  const { client, requests } = scoped();
  await client.from('map_waypoint_pickup_events').insert({ note: '' }).select('id').single();
  assert.deepEqual(teamFilters(requests[0]), []);
  assert.equal(requests[0].url.searchParams.get('select'), 'id');
});

test('without a team every query goes out unchanged', async () => {
  const { client, requests } = scoped(() => null);
  await client.from('map_users').select('*');
  await client.from('map_users').insert({ name: 'a' });
  assert.deepEqual(teamFilters(requests[0]), []);
  assert.deepEqual(requests[1].body, { name: 'a' });
});

test('the team is resolved at every query, from the stored session by default', async () => {
  const storage = installMemoryStorage();
  const { client, requests } = recordingClient();
  withTeamScope(client);
  await client.from('map_routes').select('*');
  storage.setItem('tovrik_team_session', JSON.stringify({ teamId: 'one', teamName: 'One', loginName: 'one' }));
  await client.from('map_routes').select('*');
  storage.setItem('tovrik_team_session', JSON.stringify({ teamId: 'two', teamName: 'Two', loginName: 'two' }));
  await client.from('map_routes').select('*');
  storage.setItem('tovrik_team_session', '{not json');
  await client.from('map_routes').select('*');
  assert.deepEqual(requests.map(teamFilters), [[], ['eq.one'], ['eq.two'], []]);
});

test('stampTeam leaves non-objects and arrays inside arrays untouched', () => {
  assert.equal(stampTeam(null, TEAM), null);
  assert.equal(stampTeam('text', TEAM), 'text');
  assert.deepEqual(stampTeam([1, [2], { a: 1 }], TEAM), [1, [2], { a: 1, team_id: TEAM }]);
});
