// How many of a route's stops are due on a date: the route's weekdays, each stop's primary
// cadence (its Garbage entry, else its first entry, else weekly) and whether the stop is active
// in that date's month. Pure.

import { stopDueOnRouteDate, toLocalDate } from './scheduling.js';
import { isDefaultOnServiceName } from './service-attrs.js';
import { isStopCurrentlyActive, routeStopIds } from './route-stops.js';

export function primaryCadence(entries, servicesById) {
  const list = entries ?? [];
  const garbage = list.find((e) => isDefaultOnServiceName(servicesById.get(String(e.service_id))?.name));
  const entry = garbage ?? list[0];
  return entry ? { frequency: entry.frequency, cadence_anchor_date: entry.cadence_anchor_date ?? null } : { frequency: 'weekly', cadence_anchor_date: null };
}

// Lookups built once for many counts: { waypointsById, entriesByWaypoint, servicesById }.
export function dueLookups({ waypoints = [], waypointServices = [], services = [] }) {
  const entriesByWaypoint = new Map();
  for (const e of waypointServices) {
    const key = String(e.waypoint_id);
    if (!entriesByWaypoint.has(key)) entriesByWaypoint.set(key, []);
    entriesByWaypoint.get(key).push(e);
  }
  return {
    waypointsById: new Map(waypoints.map((w) => [String(w.id), w])),
    entriesByWaypoint,
    servicesById: new Map(services.map((s) => [String(s.id), s])),
  };
}

export function countStopsDueOnDate(route, date, routeWaypoints, lookups, { customerId = null } = {}) {
  const day = toLocalDate(date);
  const month = day ? day.getMonth() + 1 : null;
  const ids = routeStopIds(routeWaypoints, route.route_number, new Set(lookups.waypointsById.keys()));
  let total = 0;
  let due = 0;
  let needsAnchor = 0;
  for (const id of ids) {
    const waypoint = lookups.waypointsById.get(String(id));
    if (customerId !== null && String(waypoint.customer_id) !== String(customerId)) continue;
    total++;
    const result = stopDueOnRouteDate({
      routeWeekdays: route.weekdays,
      ...primaryCadence(lookups.entriesByWaypoint.get(String(id)), lookups.servicesById),
      date,
      seasonActive: month !== null && isStopCurrentlyActive(waypoint, month),
    });
    if (result.due) due++;
    if (result.needsAnchor) needsAnchor++;
  }
  return { due, total, needsAnchor };
}
