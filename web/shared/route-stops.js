// A route's stops as the office edits them: which stops are currently active, their numbers,
// moving one, the list captions. Pure.

import { normalizeWeekdays } from './scheduling.js';

const finite = (value) => value !== null && value !== undefined && value !== '' && Number.isFinite(Number(value));

// month: 1..12, the local month the question is asked for.
export function isInSeason(waypoint, month) {
  const start = waypoint?.seasonal_start_month;
  const end = waypoint?.seasonal_end_month;
  if (!finite(start) || !finite(end)) return true;
  const s = Number(start);
  const e = Number(end);
  return s <= e ? month >= s && month <= e : month >= s || month <= e;
}

// The Seasonal toggle and the month selects: on gives April to November; a month pick writes the
// pair, a missing or broken partner falling back to April or November.
export const DEFAULT_SEASON_START = 4;
export const DEFAULT_SEASON_END = 11;

export function seasonToggleValues(on) {
  return on
    ? { seasonal_start_month: DEFAULT_SEASON_START, seasonal_end_month: DEFAULT_SEASON_END }
    : { seasonal_start_month: null, seasonal_end_month: null };
}

export function seasonMonthValues(start, end) {
  const month = (value, fallback) => {
    const n = Number(value);
    return value !== null && value !== '' && Number.isInteger(n) && n >= 1 && n <= 12 ? n : fallback;
  };
  return { seasonal_start_month: month(start, DEFAULT_SEASON_START), seasonal_end_month: month(end, DEFAULT_SEASON_END) };
}

export function isStopCurrentlyActive(waypoint, month = new Date().getMonth() + 1) {
  if (!waypoint) return false;
  return waypoint.needs_geocode !== true && waypoint.is_inactive !== true && isInSeason(waypoint, month);
}

export function hasUsableCoordinates(lat, lon) {
  if (!finite(lat) || !finite(lon)) return false;
  return !(Number(lat) === 0 && Number(lon) === 0);
}

export function isHomeUsable(home) {
  return Boolean(String(home?.address ?? '').trim()) && finite(home?.lat) && finite(home?.lon);
}

// The route's stop ids in order; links to waypoints not loaded are skipped.
export function routeStopIds(routeWaypoints, routeNumber, waypointIds) {
  return (routeWaypoints ?? [])
    .filter((link) => String(link.route_number) === String(routeNumber))
    .sort((a, b) => (Number(a.sort_order) || 0) - (Number(b.sort_order) || 0))
    .map((link) => link.waypoint_id)
    .filter((id) => !waypointIds || waypointIds.has(String(id)));
}

// Dropping A on B: A leaves the list and takes the index B had.
export function moveStop(ids, movedId, targetId) {
  const from = ids.findIndex((id) => String(id) === String(movedId));
  const to = ids.findIndex((id) => String(id) === String(targetId));
  if (from < 0 || to < 0 || from === to) return [...ids];
  const next = ids.filter((_, i) => i !== from);
  next.splice(to, 0, ids[from]);
  return next;
}

// Stop number (1, 2, …) of each currently active stop, by id; others have none.
export function activeStopNumbers(ids, waypointsById, month) {
  const numbers = new Map();
  let n = 0;
  for (const id of ids) {
    if (isStopCurrentlyActive(waypointsById.get(String(id)), month)) numbers.set(String(id), ++n);
  }
  return numbers;
}

// The "#" prompt's answer: a whole number from 1 to the active count, else null.
export function parseStopPosition(text, activeCount) {
  const value = String(text ?? '').trim();
  if (!/^\d+$/.test(value)) return null;
  const n = Number(value);
  return n >= 1 && n <= activeCount ? n : null;
}

// { id: { from, to } } for every stop whose active number changed.
export function moveTransforms(before, after) {
  const changes = {};
  for (const [id, to] of after) {
    const from = before.get(id);
    if (from !== undefined && from !== to) changes[id] = { from, to };
  }
  return changes;
}

export function nextRouteNumber(routes) {
  return (routes ?? []).reduce((max, r) => Math.max(max, Number(r.route_number) || 0), 0) + 1;
}

export function routeDisplayName(route) {
  return String(route?.name ?? '').trim() || `Route ${route?.route_number}`;
}

// "3 stops (+1 hidden)": currently active stops, then the others.
export function stopCountCaption(ids, waypointsById, month) {
  if (ids.length === 0) return 'No stops';
  const active = ids.filter((id) => isStopCurrentlyActive(waypointsById.get(String(id)), month)).length;
  const hidden = ids.length - active;
  return `${active} ${active === 1 ? 'stop' : 'stops'}${hidden ? ` (+${hidden} hidden)` : ''}`;
}

export function weekdaysCaption(weekdays) {
  const codes = normalizeWeekdays(weekdays);
  return codes.length ? codes.join('·') : '';
}
