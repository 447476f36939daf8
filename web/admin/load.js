// loadAllData: every slice read in parallel (every list paged past the service's row cap) beside
// the check for the base records, read again only when that check had to create one; then the
// selections repaired and everything redrawn. Every save of every tab ends with it.

import { fetchAllRows } from '../shared/fetch-all-rows.js';
import { baseRecordPlan, buildSlices, repairSelections } from '../shared/admin-data.js';
import { TABLES } from './state.js';

// Order steps; each ends with a unique column so that pages never overlap or skip.
const by = (...columns) => (query) => columns.reduce((q, column) => q.order(column), query);

const READS = {
  clients: [TABLES.clients, by('name', 'id')],
  services: [TABLES.services, by('name', 'id')],
  waypoints: [TABLES.waypoints, by('created_at', 'id')],
  waypointServices: [TABLES.waypointServices, by('waypoint_id', 'service_id', 'id')],
  routeWaypoints: [TABLES.routeWaypoints, by('route_number', 'sort_order', 'id')],
  home: [TABLES.homeSettings, by('id')],
  routes: [TABLES.routes, by('route_number')],
  users: [TABLES.users, by('name', 'id')],
  trucks: [TABLES.trucks, by('name', 'id')],
  driverRoutes: [TABLES.driverRoutes, by('driver_id', 'position', 'id')],
  driverTrucks: [TABLES.driverTrucks, by('driver_id', 'truck_id', 'id')],
};

export function readAllUsers(client) {
  return fetchAllRows(client, TABLES.users, by('name', 'id'));
}

async function check(query) {
  const { error } = await query;
  if (error) throw error;
}

// True when a record was created (the lists read meanwhile lack it).
export async function ensureBaseRecords(client) {
  const [home, services] = await Promise.all([
    client.from(TABLES.homeSettings).select('id').limit(1),
    fetchAllRows(client, TABLES.services, by('name', 'id'), { select: 'id, name' }),
  ]);
  if (home.error) throw home.error;
  if (services.error) throw services.error;
  const plan = baseRecordPlan({ homeCount: home.data.length, services: services.data });
  if (plan.insertHome) {
    await check(client.from(TABLES.homeSettings).insert({ name: 'Home', address: '', lat: null, lon: null, notes: '' }));
  }
  if (plan.renameToGarbage.length) {
    await check(client.from(TABLES.services).update({ name: 'Garbage' }).in('id', plan.renameToGarbage));
  }
  if (plan.insertServices.length) await check(client.from(TABLES.services).insert(plan.insertServices));
  return Boolean(plan.insertHome || plan.renameToGarbage.length || plan.insertServices.length);
}

export async function readSlices(client) {
  const keys = Object.keys(READS);
  const results = await Promise.all(keys.map((key) => fetchAllRows(client, ...READS[key])));
  const failed = results.find((result) => result.error);
  if (failed) throw failed.error;
  return buildSlices(Object.fromEntries(keys.map((key, i) => [key, results[i].data])));
}

export function createLoader({ client, state, renderAll }) {
  return async function loadAllData() {
    const [created, first] = await Promise.all([ensureBaseRecords(client), readSlices(client)]);
    const slices = created ? await readSlices(client) : first;
    Object.assign(state, slices);
    Object.assign(state, repairSelections(state, slices));
    renderAll();
  };
}
