// What the isolation suites of tovrik-server and of the Postgres schema share: the team tables,
// one row in each of them, and a count of every table as one team sees it. `db` is a data
// client of the pages' kind (supabase-js, or the SQL runner that acts as PostgREST).
import assert from 'node:assert/strict';

export const TEAM_TABLES = [
  'map_users', 'map_trucks', 'map_routes', 'map_driver_routes', 'map_driver_trucks', 'map_trip_log',
  'map_truck_locations', 'map_truck_locations_latest', 'map_published_waypoints', 'map_customers',
  'map_waypoint_pickup_events', 'map_route_sessions', 'map_waypoints', 'map_waypoint_services',
  'map_route_waypoints', 'map_services', 'map_home_settings', 'map_stop_proof_photos',
];
export const U1 = '11111111-1111-4111-8111-111111111111';
export const U2 = '22222222-2222-4222-8222-222222222222';

// One row in every team table of a team.
export async function seedTeam(db, teamId) {
  const cust = (await db.from('map_customers').insert({ name: 'Alpha customer' }).select('id').single()).data;
  const svc = (await db.from('map_services').insert({ name: 'Garbage', color: '#3b82f6' }).select('id').single()).data;
  const wp = (await db.from('map_waypoints').insert({ customer_id: cust.id, address: '3 Rue Bosio' }).select('id').single()).data;
  const rows = {
    map_users: { name: 'Ana', role: 'driver' },
    map_trucks: { name: 'Truck A' },
    map_routes: { route_number: 1, name: 'Route 1' },
    map_driver_routes: { driver_id: U1, route_number: 1, position: 1 },
    map_driver_trucks: { driver_id: U1, truck_id: U2 },
    map_trip_log: { driver_id: U1, truck_id: U2, route_number: 1 },
    map_truck_locations: { id: 'alpha-fix-1', truck_id: U2, lat: 43.7, lon: 7.4, recorded_at: '2026-03-01T10:00:00Z' },
    map_published_waypoints: { route_number: 1, is_home: true, sort_order: 0 },
    map_waypoint_pickup_events: { session_id: 'alpha-run', pickup_outcome: 'collected' },
    map_route_sessions: { id: 'alpha-run', route_number: 1 },
    map_waypoint_services: { waypoint_id: wp.id, service_id: svc.id },
    map_route_waypoints: { route_number: 1, waypoint_id: wp.id, sort_order: 0 },
    map_home_settings: { name: 'Home', address: '' },
    map_stop_proof_photos: { id: 'alpha-proof', team_id: teamId, side: 'left', storage_path: `${teamId}/2026-03-01/alpha-proof-left.jpg` },
  };
  for (const [table, row] of Object.entries(rows)) {
    const { error } = await db.from(table).insert(row);
    assert.equal(error, null, `${table}: ${JSON.stringify(error)}`);
  }
  return { customerId: cust.id, serviceId: svc.id, waypointId: wp.id };
}

export async function countsOf(db) {
  const out = {};
  for (const table of TEAM_TABLES) out[table] = (await db.from(table).select('*', { count: 'exact', head: true })).count;
  return out;
}
