// The dashboard's figures, recent runs and upcoming routes. Run history is imperfect (runs left
// open for days, simulations, Capture Order recordings), so what cannot be trusted is left out
// and the caveat line says so. Pure.

import { formatLocalDate, routesForDate, toLocalDate, weekdayCodeForDate } from './scheduling.js';

export const DASHBOARD_LIVE_WINDOW_MIN = 10;
export const DASHBOARD_RECENT_LIMIT = 15;
export const DASHBOARD_UPCOMING_DAYS = 7;
export const DASHBOARD_SESSION_LIMIT = 500;
export const DASHBOARD_CAVEAT =
  'Excludes simulations and Capture Order recordings. Ended-run counts include idle-closed and recovered (split) sessions. Seven-day stops and outcome mix use pickup events, which are sparse on older runs. Routes without weekdays do not appear under Upcoming.';

const DAY_MS = 24 * 60 * 60 * 1000;
const parse = (iso) => (iso === null || iso === undefined || iso === '' ? NaN : Date.parse(iso));
const missing = (v) => v === null || v === undefined || v === '';

export function isDashboardSession(session) {
  if (!session) return false;
  if (session.is_simulation === true) return false;
  if (session.session_type === 'order_capture') return false;
  return session.superseded_by_split !== true;
}

export function filterDashboardSessions(sessions) {
  return (sessions ?? []).filter(isDashboardSession);
}

export function daysAgoIso(days, nowMs = Date.now()) {
  return new Date(nowMs - days * DAY_MS).toISOString();
}

export function isIsoInWindow(iso, { sinceIso, untilIso } = {}) {
  const t = parse(iso);
  if (!Number.isFinite(t)) return false;
  const since = parse(sinceIso);
  const until = parse(untilIso);
  if (Number.isFinite(since) && t < since) return false;
  if (Number.isFinite(until) && t > until) return false;
  return true;
}

export function countEndedRuns(sessions, window = {}) {
  return filterDashboardSessions(sessions).filter((s) => isIsoInWindow(s.ended_at, window)).length;
}

export function sumStopsServiced(sessions, { sinceIso, untilIso, timeField = 'started_at' } = {}) {
  return filterDashboardSessions(sessions)
    .filter((s) => isIsoInWindow(s[timeField], { sinceIso, untilIso }))
    .reduce((sum, s) => sum + (Number.isFinite(Number(s.stops_serviced)) ? Number(s.stops_serviced) : 0), 0);
}

export function countPickupOutcomes(pickups) {
  const counts = { collected: 0, nothingOut: 0, other: 0, total: 0 };
  for (const p of pickups ?? []) {
    const outcome = p?.pickup_outcome;
    if (missing(outcome) || outcome === 'collected') counts.collected++;
    else if (outcome === 'nothing_out') counts.nothingOut++;
    else counts.other++;
    counts.total++;
  }
  return counts;
}

export function latestSessionByTruck(sessions) {
  const map = new Map();
  for (const s of sessions ?? []) {
    if (missing(s?.truck_id)) continue;
    const key = String(s.truck_id);
    const held = map.get(key);
    if (!held || parse(s.started_at) > parse(held.started_at) || !Number.isFinite(parse(held.started_at))) map.set(key, s);
  }
  return map;
}

// Trucks reporting within the window whose latest known run has not ended (no known run counts).
export function countLiveTrucks(locations, latestSessions, nowMs = Date.now(), windowMin = DASHBOARD_LIVE_WINDOW_MIN) {
  const since = nowMs - windowMin * 60000;
  const live = new Set();
  for (const loc of locations ?? []) {
    if (missing(loc?.truck_id)) continue;
    const t = parse(loc.recorded_at);
    if (!Number.isFinite(t) || t < since) continue;
    const session = latestSessions?.get(String(loc.truck_id));
    if (session && !missing(session.ended_at)) continue;
    live.add(String(loc.truck_id));
  }
  return live.size;
}

// A truck's newest fix belongs to its latest run: the run's last fix when nothing better is
// known, so an open run whose truck reports right now never reads as abandoned.
export function lastFixFromLatestLocations(locations, latestSessions) {
  const map = new Map();
  for (const loc of locations ?? []) {
    if (missing(loc?.truck_id) || !Number.isFinite(parse(loc.recorded_at))) continue;
    const session = latestSessions?.get(String(loc.truck_id));
    if (session && !missing(session.id)) map.set(String(session.id), loc.recorded_at);
  }
  return map;
}

export function recentDashboardSessions(sessions, limit = DASHBOARD_RECENT_LIMIT) {
  return filterDashboardSessions(sessions)
    .slice()
    .sort((a, b) => compareSortValues(a.started_at, b.started_at, { type: 'date', dir: 'desc' }))
    .slice(0, limit);
}

export function upcomingRouteDays(routes, { fromDate, dayCount = DASHBOARD_UPCOMING_DAYS, includeInactive = false } = {}) {
  const first = toLocalDate(fromDate ?? new Date());
  if (!first) return [];
  const rows = [];
  for (let i = 0; i < dayCount; i++) {
    const day = new Date(first.getFullYear(), first.getMonth(), first.getDate() + i, 12);
    const date = formatLocalDate(day);
    for (const route of routesForDate(routes, date)) {
      if (route.is_active === false && !includeInactive) continue;
      rows.push({
        date,
        weekday: weekdayCodeForDate(date),
        route_number: route.route_number,
        name: String(route.name ?? '').trim() || `Route ${route.route_number}`,
        isToday: i === 0,
        is_active: route.is_active,
      });
    }
  }
  return rows;
}

const COLLATOR = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

// Missing values sort last whichever the direction.
export function compareSortValues(a, b, { type = 'text', dir = 'asc' } = {}) {
  const sign = dir === 'desc' ? -1 : 1;
  const keyOf = (v) => {
    if (missing(v)) return null;
    if (type === 'number') {
      const n = typeof v === 'number' ? v : Number(v);
      return Number.isFinite(n) ? n : null;
    }
    if (type === 'date') {
      const t = v instanceof Date ? v.getTime() : parse(v);
      return Number.isFinite(t) ? t : null;
    }
    return String(v);
  };
  const ka = keyOf(a);
  const kb = keyOf(b);
  if (ka === null && kb === null) return 0;
  if (ka === null) return 1;
  if (kb === null) return -1;
  if (type === 'text') return sign * COLLATOR.compare(ka, kb);
  return sign * (ka < kb ? -1 : ka > kb ? 1 : 0);
}

export function nextSortState(current, key, type) {
  if (current?.key === key) return { key, type, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, type, dir: type === 'text' ? 'asc' : 'desc' };
}

export function sortRows(rows, { key, dir = 'asc', type = 'text', getters = {} } = {}) {
  const copy = [...(rows ?? [])];
  if (!key) return copy;
  const get = getters[key] ?? ((row) => row?.[key]);
  // Stable: equal rows keep their order.
  return copy
    .map((row, i) => ({ row, i, v: get(row) }))
    .sort((a, b) => compareSortValues(a.v, b.v, { type, dir }) || a.i - b.i)
    .map((x) => x.row);
}

export function buildDashboardKpis({ sessions = [], pickups7d = [], pickups7dAvailable = true, liveLocations = [], latestSessions = null, routes = [], nowMs = Date.now() } = {}) {
  const nowIso = new Date(nowMs).toISOString();
  const w7 = { sinceIso: daysAgoIso(7, nowMs), untilIso: nowIso };
  const w30 = { sinceIso: daysAgoIso(30, nowMs), untilIso: nowIso };
  const dashboard = filterDashboardSessions(sessions);
  const stops7dFromSessions = sumStopsServiced(dashboard, w7);
  const stops30dFromSessions = sumStopsServiced(dashboard, w30);
  let stops7d = null;
  let stops7dSource = 'unavailable';
  if (pickups7dAvailable) {
    stops7d = (pickups7d ?? []).length;
    stops7dSource = 'pickups';
  } else if (dashboard.length) {
    stops7d = stops7dFromSessions;
    stops7dSource = 'sessions';
  }
  return {
    runs7d: countEndedRuns(dashboard, w7),
    runs30d: countEndedRuns(dashboard, w30),
    stops7d,
    stops7dSource,
    stops7dFromSessions,
    stops30dFromSessions,
    liveTrucks: countLiveTrucks(liveLocations, latestSessions ?? latestSessionByTruck(dashboard), nowMs),
    pickupOutcomes: pickups7dAvailable ? countPickupOutcomes(pickups7d) : null,
    routesDueToday: upcomingRouteDays(routes, { fromDate: new Date(nowMs), dayCount: 1 }).length,
    caveat: DASHBOARD_CAVEAT,
  };
}

export function formatKpiNumber(value) {
  if (missing(value) || !Number.isFinite(Number(value))) return '—';
  return String(Number(value));
}

export function formatOutcomeMix(outcomes) {
  if (!outcomes || !outcomes.total) return '—';
  return `${outcomes.collected} / ${outcomes.nothingOut}`;
}
