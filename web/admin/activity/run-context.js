// What the run views look up in the console's loaded data: names by id and a route's current
// stops (Home first, as drivers run it).

import { isStopCurrentlyActive, routeStopIds } from '../../shared/route-stops.js';

const byId = (rows) => new Map((rows ?? []).filter(Boolean).map((row) => [String(row.id), row]));

export function runLookups(state) {
  return {
    trucksById: byId([...(state.trucks ?? []), state.simulatorTruck]),
    driversById: byId([...(state.drivers ?? []), state.simulatorDriver]),
    waypointsById: byId(state.waypoints),
    clientsById: byId(state.clients),
  };
}

// Rows shaped like the published snapshot: { waypoint_id, is_home, lat, lon, label, address }.
export function currentRouteStops(state, routeNumber, lookups = runLookups(state)) {
  if (routeNumber === null || routeNumber === undefined || routeNumber === '') return [];
  const ids = routeStopIds(state.routeWaypoints, routeNumber, new Set(lookups.waypointsById.keys()));
  const stops = ids
    .map((id) => lookups.waypointsById.get(String(id)))
    .filter((w) => isStopCurrentlyActive(w))
    .map((w) => ({ waypoint_id: w.id, is_home: false, lat: w.lat, lon: w.lon, label: w.label, address: w.address, customer_id: w.customer_id }));
  if (!stops.length) return [];
  const home = state.home ?? {};
  return [{ waypoint_id: 'home', is_home: true, lat: home.lat, lon: home.lon, label: home.name || 'Home', address: home.address }, ...stops];
}

// Route stops per route number, made once per drawing of a list.
export function routeStopsCache(state) {
  const lookups = runLookups(state);
  const cache = new Map();
  return (routeNumber) => {
    const key = String(routeNumber);
    if (!cache.has(key)) cache.set(key, currentRouteStops(state, routeNumber, lookups));
    return cache.get(key);
  };
}

export function localDateTime(iso, options = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }) {
  const t = Date.parse(iso ?? '');
  return Number.isFinite(t) ? new Date(t).toLocaleString('en-US', options) : '—';
}

// The shell draws its tabs once before the administrator has signed in; tabs that read run
// data wait until their section is really on screen.
export function isOnScreen(element) {
  return Boolean(element?.isConnected && element.getClientRects().length > 0);
}
