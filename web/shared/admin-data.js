// The admin console's loaded slices, built from the rows read, and the selections repaired
// after every load. Pure.

import { splitSimulators } from './admin-users.js';

export const DEFAULT_HOME = { name: 'Home', address: '', lat: null, lon: null, notes: '' };
export const DEFAULT_SERVICES = [
  { name: 'Garbage', color: '#3b82f6' },
  { name: 'Recycling', color: '#22c55e' },
];

const has = (rows, id) => rows.some((row) => String(row.id) === String(id));

// What the base records need: the home row, "Trash" renamed, default services added.
export function baseRecordPlan({ homeCount, services }) {
  const renames = services.filter((s) => String(s.name ?? '').trim().toLowerCase() === 'trash').map((s) => s.id);
  const names = new Set(
    services.map((s) => (renames.includes(s.id) ? 'garbage' : String(s.name ?? '').trim().toLowerCase())),
  );
  return {
    insertHome: homeCount === 0,
    renameToGarbage: renames,
    insertServices: DEFAULT_SERVICES.filter((s) => !names.has(s.name.toLowerCase())),
  };
}

// rows: { clients, services, waypoints, waypointServices, routeWaypoints, home (rows), routes,
// users, trucks, driverRoutes, driverTrucks }.
export function buildSlices(rows) {
  const users = splitSimulators(rows.users);
  const trucks = splitSimulators(rows.trucks);
  const waypointIds = new Set(rows.waypoints.map((w) => String(w.id)));
  return {
    clients: rows.clients,
    services: rows.services,
    waypoints: rows.waypoints,
    waypointServices: rows.waypointServices.filter((ws) => waypointIds.has(String(ws.waypoint_id))),
    routeWaypoints: rows.routeWaypoints,
    routes: rows.routes,
    driverRoutes: rows.driverRoutes,
    driverTrucks: rows.driverTrucks,
    home: rows.home?.[0] ?? { ...DEFAULT_HOME },
    drivers: users.list,
    trucks: trucks.list,
    simulatorDriver: users.simulator,
    simulatorTruck: trucks.simulator,
  };
}

// Selections that point at rows no longer loaded are cleared; `new` stays; a selected route with
// an empty draft takes the route's stops.
export function repairSelections(state, slices) {
  const next = {};
  const waypointIds = new Set(slices.waypoints.map((w) => String(w.id)));
  if (Array.isArray(state.routeDraftWaypointIds)) {
    next.routeDraftWaypointIds = state.routeDraftWaypointIds.filter((id) => waypointIds.has(String(id)));
  }
  if (state.selectedRouteNumber != null) {
    const exists = slices.routes.some((r) => String(r.route_number) === String(state.selectedRouteNumber));
    if (!exists) {
      next.selectedRouteNumber = null;
    } else if (!(next.routeDraftWaypointIds ?? []).length) {
      next.routeDraftWaypointIds = slices.routeWaypoints
        .filter((rw) => String(rw.route_number) === String(state.selectedRouteNumber))
        .sort((a, b) => (Number(a.sort_order) || 0) - (Number(b.sort_order) || 0))
        .map((rw) => rw.waypoint_id);
    }
  }
  const keep = (key, rows) => {
    const id = state[key];
    if (id == null || id === 'new') return;
    if (!has(rows, id)) next[key] = null;
  };
  keep('selectedClientId', slices.clients);
  keep('selectedServiceId', slices.services);
  keep('selectedDriverId', slices.drivers);
  keep('selectedTruckId', slices.trucks);
  return next;
}
