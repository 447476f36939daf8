// What the office's schedule views count and say: a stop's primary cadence, a route's due stops
// on a date, a waypoint's schedule line. Built on the shared scheduling rules; pure.

import { describeCadence, routeHasWeekdays, shortCadenceLabel, stopDueOnRouteDate, toLocalDate, waypointDueOnDate } from './scheduling.js';
import { isStopCurrentlyActive, routeDisplayName, weekdaysCaption } from './route-stops.js';
import { isDefaultOnServiceName } from './service-attrs.js';

const key = (id) => String(id);

// The entry of the default-on service, else the first entry, else weekly without an anchor.
export function primaryCadence(waypointId, entries, services) {
  const mine = (entries ?? []).filter((e) => key(e.waypoint_id) === key(waypointId));
  const defaultIds = new Set((services ?? []).filter((s) => isDefaultOnServiceName(s.name)).map((s) => key(s.id)));
  const entry = mine.find((e) => defaultIds.has(key(e.service_id))) ?? mine[0];
  return { frequency: entry?.frequency || 'weekly', cadence_anchor_date: entry?.cadence_anchor_date ?? null };
}

const monthOf = (date) => toLocalDate(date).getMonth() + 1;

// Loaded rows indexed once per view: the routes' stop ids, waypoints and cadences.
export function scheduleIndex({ routes, routeWaypoints, waypoints, entries, services }) {
  const waypointsById = new Map((waypoints ?? []).map((w) => [key(w.id), w]));
  const stopsByRoute = new Map();
  const routesByWaypoint = new Map();
  const links = [...(routeWaypoints ?? [])].sort((a, b) => (Number(a.sort_order) || 0) - (Number(b.sort_order) || 0));
  for (const link of links) {
    if (!waypointsById.has(key(link.waypoint_id))) continue;
    const n = Number(link.route_number);
    if (!stopsByRoute.has(n)) stopsByRoute.set(n, []);
    stopsByRoute.get(n).push(key(link.waypoint_id));
    if (!routesByWaypoint.has(key(link.waypoint_id))) routesByWaypoint.set(key(link.waypoint_id), []);
    if (!routesByWaypoint.get(key(link.waypoint_id)).includes(n)) routesByWaypoint.get(key(link.waypoint_id)).push(n);
  }
  // Entries grouped once: a large team asks for thousands of cadences.
  const entriesByWaypoint = new Map();
  for (const e of entries ?? []) {
    if (!entriesByWaypoint.has(key(e.waypoint_id))) entriesByWaypoint.set(key(e.waypoint_id), []);
    entriesByWaypoint.get(key(e.waypoint_id)).push(e);
  }
  const cadences = new Map();
  const cadenceOf = (id) => {
    if (!cadences.has(key(id))) cadences.set(key(id), primaryCadence(id, entriesByWaypoint.get(key(id)) ?? [], services));
    return cadences.get(key(id));
  };
  const routeByNumber = new Map((routes ?? []).map((r) => [Number(r.route_number), r]));
  return { waypointsById, stopsByRoute, routesByWaypoint, routeByNumber, cadenceOf, routes: routes ?? [] };
}

// One stop of a route on a date: due, needs an anchor, or hidden (flagged or out of season).
export function stopStatusOnDate(index, route, waypointId, date) {
  const waypoint = index.waypointsById.get(key(waypointId));
  const active = isStopCurrentlyActive(waypoint, monthOf(date));
  const result = stopDueOnRouteDate({ routeWeekdays: route?.weekdays, ...index.cadenceOf(waypointId), date, seasonActive: active });
  let label = 'Skip';
  if (!active) label = 'Hidden';
  else if (result.due) label = result.needsAnchor ? 'Due · set anchor' : 'Due';
  return { ...result, active, label };
}

export function countStopsDueOnDate(index, routeNumber, date, { customerId } = {}) {
  const route = index.routeByNumber.get(Number(routeNumber));
  let ids = index.stopsByRoute.get(Number(routeNumber)) ?? [];
  if (customerId != null) ids = ids.filter((id) => key(index.waypointsById.get(id)?.customer_id) === key(customerId));
  let due = 0;
  let needsAnchor = 0;
  for (const id of ids) {
    const status = stopStatusOnDate(index, route, id, date);
    if (status.due) due += 1;
    if (status.needsAnchor) needsAnchor += 1;
  }
  return { total: ids.length, due, needsAnchor };
}

// A waypoint on a date across its routes: "Due today", "Hidden" or "Not this day". Only routes
// with weekdays count: a stop on an unscheduled route, or on none, is due on no calendar day.
export function waypointStatusOnDate(index, waypointId, date) {
  const waypoint = index.waypointsById.get(key(waypointId));
  const active = isStopCurrentlyActive(waypoint, monthOf(date));
  const routes = (index.routesByWaypoint.get(key(waypointId)) ?? []).map((n) => index.routeByNumber.get(n)).filter(Boolean);
  const scheduled = routes.filter((r) => routeHasWeekdays(r.weekdays));
  const result = scheduled.length
    ? waypointDueOnDate({ date, ...index.cadenceOf(waypointId), routes: scheduled, seasonActive: active })
    : { due: false, reason: 'no-scheduled-route', dueRoutes: [], needsAnchor: false };
  let label = 'Not this day';
  if (!active) label = 'Hidden';
  else if (result.due) label = 'Due today';
  return { ...result, label, routes };
}

export function customerDueCount(index, customerId, date) {
  let n = 0;
  for (const w of index.waypointsById.values()) {
    if (key(w.customer_id) === key(customerId) && waypointStatusOnDate(index, w.id, date).due) n += 1;
  }
  return n;
}

// "Weekly · not on a route yet" or "Weekly · North · stop 2 (Mon·Thu)".
export function scheduleSummary(index, waypointId, stopNumberOf) {
  const cadence = index.cadenceOf(waypointId);
  const label = shortCadenceLabel(cadence.frequency);
  const routes = (index.routesByWaypoint.get(key(waypointId)) ?? []).map((n) => index.routeByNumber.get(n)).filter(Boolean);
  if (!routes.length) return `${label} · not on a route yet`;
  const parts = routes.map((route) => {
    const n = stopNumberOf?.(route.route_number, waypointId);
    return `${routeDisplayName(route)}${n ? ` · stop ${n}` : ''} (${weekdaysCaption(route.weekdays) || 'no weekdays'})`;
  });
  return `${label} · ${parts.join(' · ')}`;
}

export { describeCadence, shortCadenceLabel };
