// Confines every query on a team-owned table to the signed-in team: reads, updates and deletes
// get team_id = team, inserted and upserted rows get the team stamped in. Queries elsewhere in
// the pages stay plain client queries and never name the team, so none can forget it.

import { currentTeamId } from './team-session.js';

export const TEAM_TABLES = new Set([
  'map_users',
  'map_trucks',
  'map_routes',
  'map_driver_routes',
  'map_driver_trucks',
  'map_trip_log',
  'map_truck_locations',
  'map_truck_locations_latest',
  'map_published_waypoints',
  'map_customers',
  'map_waypoint_pickup_events',
  'map_route_sessions',
  'map_waypoints',
  'map_waypoint_services',
  'map_route_waypoints',
  'map_services',
  'map_home_settings',
  'map_stop_proof_photos',
]);

function isPlainRow(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A shallow copy with the team set, unless the row already names a team. The caller's objects
// are never changed.
export function stampTeam(rows, teamId) {
  const stampOne = (row) =>
    isPlainRow(row) && (row.team_id === null || row.team_id === undefined)
      ? { ...row, team_id: teamId }
      : row;
  return Array.isArray(rows) ? rows.map(stampOne) : stampOne(rows);
}

export function withTeamScope(client, resolveTeamId = currentTeamId) {
  const from = client.from.bind(client);
  client.from = (table) => {
    const query = from(table);
    if (!TEAM_TABLES.has(table)) return query;
    // Resolved per query, so a sign-in or sign-out takes effect without a reload.
    const teamId = resolveTeamId();
    if (teamId === null || teamId === undefined || teamId === '') return query;

    const select = query.select.bind(query);
    const insert = query.insert.bind(query);
    const upsert = query.upsert.bind(query);
    const update = query.update.bind(query);
    const remove = query.delete.bind(query);
    query.select = (...args) => select(...args).eq('team_id', teamId);
    query.insert = (rows, options) => insert(stampTeam(rows, teamId), options);
    query.upsert = (rows, options) => upsert(stampTeam(rows, teamId), options);
    query.update = (values, options) => update(values, options).eq('team_id', teamId);
    query.delete = (options) => remove(options).eq('team_id', teamId);
    return query;
  };
  return client;
}
