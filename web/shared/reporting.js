// Rules behind a run's report: its status, planned stops, mileage from the GPS trail and the
// live figures of a run still open. Pure; historical rows are often incomplete, so every rule
// says what it does with a missing value.

import { formatExtraCansLabel } from './driver-events.js';
import { getDistanceMeters as haversineMeters } from './route-geometry.js';

export { formatExtraCansLabel, haversineMeters };

export const REPORT_LIVE_WINDOW_MIN = 10;
export const MAX_LEG_M = 8000;
export const MAX_LEG_SIMULATION_M = 1500;
export const METERS_PER_MILE = 1609.34;

const num = (value) => (value === null || value === undefined || value === '' ? NaN : Number(value));
const hasNumber = (value) => Number.isFinite(num(value));

export function plannedCustomerStops(session, routeStops) {
  const stored = hasNumber(session?.total_stops_planned) ? Number(session.total_stops_planned) : null;
  if (session?.route_number === null || session?.route_number === undefined || session?.route_number === '') return stored;
  if (!Array.isArray(routeStops) || routeStops.length === 0) return stored;
  const customers = routeStops.filter((stop) => stop?.is_home !== true).length;
  if (customers > 0) return customers;
  // Only Home rows: an older app counted Home in its plan.
  if (stored !== null && stored === routeStops.length) return Math.max(0, stored - 1);
  return stored;
}

export function formatStopsServiced(session, routeStops) {
  const serviced = hasNumber(session?.stops_serviced) ? Number(session.stops_serviced) : 0;
  const planned = plannedCustomerStops(session, routeStops);
  return planned === null ? String(serviced) : `${serviced} / ${planned}`;
}

export function isOpenRouteSession(session) {
  return !session?.ended_at;
}

export function timeMs(iso) {
  if (iso === null || iso === undefined || iso === '') return NaN;
  return iso instanceof Date ? iso.getTime() : Date.parse(iso);
}

export function minutesSince(iso, nowMs = Date.now()) {
  const t = timeMs(iso);
  if (!Number.isFinite(t)) return Infinity;
  return (nowMs - t) / 60000;
}

const END_REASONS = {
  completed: { label: 'Completed', cls: 'ok' },
  abandoned: { label: 'Abandoned', cls: 'warn' },
  auto_closed: { label: 'Ended (idle)', cls: 'muted' },
  split: { label: 'Recovered', cls: 'ok' },
  backfilled: { label: 'Backfilled', cls: 'muted' },
};

export function deriveSessionStatus(session, { lastFixAt = null, activeWindowMin = REPORT_LIVE_WINDOW_MIN, nowMs = Date.now() } = {}) {
  if (!session) return { label: 'Unknown', cls: 'muted' };
  if (minutesSince(lastFixAt, nowMs) < activeWindowMin) return { label: 'In progress', cls: 'live' };
  const byReason = END_REASONS[session.end_reason];
  if (byReason) return { ...byReason };
  if (!session.ended_at) {
    return minutesSince(session.started_at, nowMs) < activeWindowMin
      ? { label: 'In progress', cls: 'live' }
      : { label: 'Abandoned', cls: 'warn' };
  }
  return { label: 'Ended', cls: 'muted' };
}

const usable = (fix) => fix && hasNumber(fix.lat) && hasNumber(fix.lon);

export function pathDistanceMeters(fixes, { maxLegM = MAX_LEG_M } = {}) {
  if (!Array.isArray(fixes) || fixes.length < 2) return 0;
  let total = 0;
  for (let i = 1; i < fixes.length; i++) {
    const a = fixes[i - 1];
    const b = fixes[i];
    if (!usable(a) || !usable(b)) continue;
    const leg = haversineMeters(Number(a.lat), Number(a.lon), Number(b.lat), Number(b.lon));
    if (leg <= maxLegM) total += leg;
  }
  return Math.round(total);
}

export function totalExtraGallonsFromPickups(pickups) {
  return (pickups ?? []).reduce((sum, p) => sum + (hasNumber(p?.extra_gallons) ? Number(p.extra_gallons) : 0), 0);
}

export function gpsPathMaxLegM(session) {
  return session?.is_simulation ? MAX_LEG_SIMULATION_M : MAX_LEG_M;
}

export function deriveSessionMetricsFromGps(session, fixes) {
  if (!Array.isArray(fixes) || fixes.length === 0) return null;
  return {
    distance_meters: pathDistanceMeters(fixes, { maxLegM: gpsPathMaxLegM(session) }),
    gps_fix_count: fixes.length,
  };
}

// A closed run keeps its stored counts but takes the trail's mileage (racing uploads can inflate
// the stored distance); an open run's row is not written yet, so its pickups are the truth.
export function withLiveSessionMetrics(session, { pickups = [], gpsFixes = [] } = {}) {
  if (!session) return session;
  const gps = deriveSessionMetricsFromGps(session, gpsFixes);
  if (!isOpenRouteSession(session)) return gps ? { ...session, ...gps } : session;
  return {
    ...session,
    ...(gps ?? {}),
    stops_serviced: (pickups ?? []).length,
    total_extra_gallons: totalExtraGallonsFromPickups(pickups),
  };
}

// "1h 5m", "42m"; null for an open or unreadable run.
export function durationMinutes(session) {
  const start = timeMs(session?.started_at);
  const end = timeMs(session?.ended_at);
  if (!Number.isFinite(start) || !Number.isFinite(end)) return null;
  return Math.round((end - start) / 60000);
}

export function formatDuration(minutes) {
  if (minutes === null || minutes === undefined || !Number.isFinite(minutes)) return '—';
  const m = Math.max(0, minutes);
  return m >= 60 ? `${Math.floor(m / 60)}h ${m % 60}m` : `${m}m`;
}

export function metersToMiles(meters) {
  return (hasNumber(meters) ? Number(meters) : 0) / METERS_PER_MILE;
}

// The newest fix per session, from rows newest first.
export function lastFixBySession(rows) {
  const map = new Map();
  for (const row of rows ?? []) {
    const id = row?.session_id;
    if (id && !map.has(String(id))) map.set(String(id), row.recorded_at);
  }
  return map;
}

export function truckDisplayName(truckId, trucksById) {
  const truck = truckId ? trucksById?.get(String(truckId)) : null;
  if (truck && String(truck.name ?? '').trim()) return String(truck.name).trim();
  return truckId ? `Truck ${String(truckId).slice(0, 6)}` : 'Truck —';
}

export function isNothingOut(stop) {
  return stop?.outcome === 'nothing_out';
}

// The Extras cell of the stop table: "—" for nothing out, "½ can (15 gal)", else the gallons.
export function stopExtrasLabel(stop) {
  if (isNothingOut(stop)) return '—';
  const cans = Number(stop?.extraCans);
  const gallons = hasNumber(stop?.extraGallons) ? Number(stop.extraGallons) : 0;
  if (Number.isFinite(cans) && cans > 0) return `${formatExtraCansLabel(cans)} can${cans > 1 ? 's' : ''} (${gallons} gal)`;
  return String(gallons);
}

const text = (value) => String(value ?? '').trim();

// One run's report from the rows read for it. lookups: trucksById, driversById, waypointsById,
// clientsById (Maps by id text), routeStops (the route's current stops, Home rows included).
export function buildSessionReport(session, { pickups = [], gpsFixes = [], routeStops = [], lookups = {} } = {}) {
  const { trucksById = new Map(), driversById = new Map(), waypointsById = new Map(), clientsById = new Map() } = lookups;
  const live = withLiveSessionMetrics(session, { pickups, gpsFixes });
  const labels = new Map();
  let n = 0;
  for (const stop of routeStops) {
    const id = stop.waypoint_id ?? stop.id;
    labels.set(String(id), stop.is_home === true ? 'H' : String(++n));
  }
  const ordered = [...pickups].sort((a, b) => timeMs(a.recorded_at) - timeMs(b.recorded_at));
  const stops = ordered.map((p) => {
    const waypoint = waypointsById.get(String(p.waypoint_id)) ?? null;
    const client = clientsById.get(String(p.customer_id ?? waypoint?.customer_id)) ?? null;
    return {
      waypointId: p.waypoint_id ?? null,
      stopLabel: labels.get(String(p.waypoint_id)) ?? '—',
      recordedAt: p.recorded_at ?? '',
      customerName: text(client?.name) || '—',
      address: text(waypoint?.address) || text(client?.address) || '—',
      extraGallons: hasNumber(p.extra_gallons) ? Number(p.extra_gallons) : 0,
      extraCans: hasNumber(p.extra_cans) ? Number(p.extra_cans) : 0,
      outcome: p.pickup_outcome || 'collected',
      note: p.note ?? '',
      waypointNotes: text(waypoint?.notes),
      routeNumber: p.route_number ?? null,
    };
  });
  const driver = driversById.get(String(session?.driver_id));
  return {
    session: live,
    truckName: truckDisplayName(session?.truck_id, trucksById),
    driverName: text(driver?.name) || '—',
    stops,
    gpsFixes,
    routeStops,
    routeWaypoints: routeStops.filter((s) => hasNumber(s.lat) && hasNumber(s.lon) && !(Number(s.lat) === 0 && Number(s.lon) === 0)),
    lastFixAt: gpsFixes.length ? gpsFixes[gpsFixes.length - 1].recorded_at ?? null : null,
  };
}

// The run's figures as the detail, the CSV and the PDF show them.
export function reportFigures(report, { nowMs = Date.now(), metersPerMile = METERS_PER_MILE } = {}) {
  const s = report.session ?? {};
  const minutes = durationMinutes(s);
  return {
    status: deriveSessionStatus(s, { lastFixAt: report.lastFixAt, nowMs }),
    durationMin: minutes,
    miles: (hasNumber(s.distance_meters) ? Number(s.distance_meters) : 0) / metersPerMile,
    gpsFixes: report.gpsFixes?.length || (hasNumber(s.gps_fix_count) ? Number(s.gps_fix_count) : 0),
    stopsServiced: hasNumber(s.stops_serviced) ? Number(s.stops_serviced) : 0,
    stopsText: formatStopsServiced(s, report.routeStops),
    stopsPlanned: plannedCustomerStops(s, report.routeStops),
    stopsSkipped: hasNumber(s.stops_skipped) ? Number(s.stops_skipped) : 0,
    extraGallons: hasNumber(s.total_extra_gallons) ? Number(s.total_extra_gallons) : 0,
    nothingOut: (report.stops ?? []).filter(isNothingOut).length,
  };
}
