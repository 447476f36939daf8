import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { baseRecordPlan, buildSlices, repairSelections } from '../../web/shared/admin-data.js';
import { fetchAllRows } from '../../web/shared/fetch-all-rows.js';
import { scriptedClient } from './lib/scripted-client.mjs';

describe('fetchAllRows', () => {
  const rows = (n) => Array.from({ length: n }, (_, i) => ({ id: i }));
  const byId = (q) => q.order('id');
  const pages = (requests) => requests.map((r) => [r.url.searchParams.get('offset') ?? '0', r.url.searchParams.get('limit')]);

  test('2,500 rows come in three pages; exactly 1,000 take a second, empty page', async () => {
    for (const [count, expected] of [[2500, [['0', '1000'], ['1000', '1000'], ['2000', '1000']]], [1000, [['0', '1000'], ['1000', '1000']]], [0, [['0', '1000']]]]) {
      const { client, requests } = scriptedClient({ map_users: rows(count) });
      const { data, error } = await fetchAllRows(client, 'map_users', byId);
      assert.equal(error, null);
      assert.equal(data.length, count);
      assert.deepEqual(pages(requests), expected);
      assert.equal(requests[0].url.searchParams.get('order'), 'id.asc');
    }
  });

  test('an error ends the read with no rows', async () => {
    const { client } = scriptedClient({ map_users: { code: '42703', message: 'column missing' } });
    const { data, error } = await fetchAllRows(client, 'map_users', byId);
    assert.equal(data, null);
    assert.equal(error.code, '42703');
  });
});

describe('load sequence', () => {
  test('base records: home when missing, Trash renamed, missing defaults by any case', () => {
    assert.deepEqual(baseRecordPlan({ homeCount: 0, services: [] }), {
      insertHome: true,
      renameToGarbage: [],
      insertServices: [{ name: 'Garbage', color: '#3b82f6' }, { name: 'Recycling', color: '#22c55e' }],
    });
    assert.deepEqual(baseRecordPlan({ homeCount: 1, services: [{ id: 's1', name: ' trash ' }, { id: 's2', name: 'RECYCLING' }] }), {
      insertHome: false,
      renameToGarbage: ['s1'],
      insertServices: [],
    });
  });

  const raw = () => ({
    clients: [{ id: 'c1' }],
    services: [{ id: 's1' }],
    waypoints: [{ id: 'w1' }, { id: 'w2' }],
    waypointServices: [{ waypoint_id: 'w1' }, { waypoint_id: 'gone' }],
    routeWaypoints: [{ route_number: 3, waypoint_id: 'w2', sort_order: 2 }, { route_number: 3, waypoint_id: 'w1', sort_order: 1 }],
    home: [],
    routes: [{ route_number: 3 }],
    users: [{ id: 'u1' }, { id: 'sim', is_simulator: true }],
    trucks: [{ id: 't1', is_simulator: true }],
    driverRoutes: [],
    driverTrucks: [],
  });

  test('slices: orphaned stop services dropped, simulators aside, default home', () => {
    const slices = buildSlices(raw());
    assert.deepEqual(slices.waypointServices, [{ waypoint_id: 'w1' }]);
    assert.deepEqual(slices.drivers, [{ id: 'u1' }]);
    assert.equal(slices.simulatorDriver.id, 'sim');
    assert.deepEqual(slices.trucks, []);
    assert.equal(slices.simulatorTruck.id, 't1');
    assert.deepEqual(slices.home, { name: 'Home', address: '', lat: null, lon: null, notes: '' });
  });

  test('selections of rows gone are cleared, "new" kept, an empty route draft takes the stops', () => {
    const slices = buildSlices(raw());
    const fixes = repairSelections(
      { selectedRouteNumber: 3, routeDraftWaypointIds: ['gone'], selectedClientId: 'c9', selectedServiceId: 's1', selectedDriverId: 'new', selectedTruckId: 't1' },
      slices,
    );
    assert.deepEqual(fixes, { routeDraftWaypointIds: ['w1', 'w2'], selectedClientId: null, selectedTruckId: null });
    assert.deepEqual(repairSelections({ selectedRouteNumber: 8, routeDraftWaypointIds: ['w1'] }, slices), {
      routeDraftWaypointIds: ['w1'],
      selectedRouteNumber: null,
    });
  });
});
