// Reading the launcher's six lists from the data service, and its copy in the host's device file.

import {
  LOAD_TIMEOUT_MS,
  isMissingUsersTable,
  launcherCacheText,
  parseLauncherCache,
  withTimeout,
  withoutSimulators,
} from './model.js';
import { PAGE_ROWS, fetchAllRows } from '../shared/fetch-all-rows.js';


// A query result as { data, error }; a client that throws counts as an error too.
async function settle(query) {
  try {
    const { data, error } = await query;
    return error ? { error } : { data: Array.isArray(data) ? data : [] };
  } catch (error) {
    return { error };
  }
}

async function readDrivers(client) {
  const users = await settle(
    client.from('map_users').select('id, name, phone, pin, is_simulator').eq('role', 'driver').eq('active', true).order('name'),
  );
  if (!users.error || !isMissingUsersTable(users.error)) return users;
  // A database from before map_users keeps its drivers in the legacy table.
  const legacy = await settle(client.from('map_drivers').select('id, name, phone, pin').eq('active', true).order('name'));
  return legacy.error ? users : legacy;
}

// Every route's published rows, in pages: a team's routes together easily hold more rows than
// one answer of the service carries.
function readPublishedWaypoints(client, pageRows) {
  return fetchAllRows(
    client,
    'map_published_waypoints',
    (query) => query.order('route_number').order('sort_order').order('id'),
    { select: 'id, route_number, address, nickname, is_home, sort_order', pageRows },
  );
}

// All six lists under one time limit. The first failed list, in this order, fails the read.
export async function readLauncherData(client, { timeoutMs = LOAD_TIMEOUT_MS, now = () => new Date(), pageRows = PAGE_ROWS } = {}) {
  const reads = [
    readDrivers(client),
    settle(client.from('map_trucks').select('id, name, identifier, gps_port, gps_baud, is_simulator').eq('active', true).order('name')),
    settle(client.from('map_driver_routes').select('driver_id, route_number, position')),
    settle(client.from('map_driver_trucks').select('driver_id, truck_id')),
    settle(client.from('map_routes').select('route_number, name, is_active').order('route_number')),
    readPublishedWaypoints(client, pageRows),
  ];
  const results = await withTimeout(Promise.all(reads), timeoutMs);
  const failed = results.find((result) => result.error);
  if (failed) throw failed.error;
  const [drivers, trucks, driverRoutes, driverTrucks, routes, publishedWaypoints] = results.map((r) => r.data);
  return {
    drivers: withoutSimulators(drivers),
    trucks: withoutSimulators(trucks),
    driverRoutes,
    driverTrucks,
    routes,
    publishedWaypoints,
    savedAt: now().toISOString(),
  };
}

// The cached lists of team `teamId`, or null.
export async function readLauncherCache(teamId, { isHost, invoke }) {
  if (!isHost()) return null;
  try {
    return parseLauncherCache(await invoke('read_launcher_cache'), teamId);
  } catch (err) {
    console.error('read_launcher_cache failed:', err);
    return null;
  }
}

// Not awaited by the page: a slow or failing disk never holds up the cards.
export function writeLauncherCache(data, teamId, { isHost, invoke }) {
  if (!isHost()) return Promise.resolve();
  return Promise.resolve()
    .then(() => invoke('write_launcher_cache', { json: launcherCacheText(data, teamId) }))
    .catch((err) => console.error('write_launcher_cache failed:', err));
}
