// The driver app's view of a loaded route: the URL it was opened with, the waypoint records built
// from the published rows, today's stops, the context line and the way back. Pure.

import { filterStopsForRunDate, routeHasWeekdays, weekdayCodeForDate } from './scheduling.js';
import { normalizeAlert } from './waypoint-alerts.js';

export const HOME_COLOR = '#1d4ed8';
export const ROUTE_COLOR = '#3b82f6';
export const SERVICE_NONE_COLOR = '#8f8b83';

const LAUNCHER_FROM_DRIVER = '../../../index.html';

// An integer route number, or null for an absent or unusable `route`.
export function parseRouteNumber(text) {
  const value = String(text ?? '').trim();
  if (!/^-?\d+$/.test(value)) return null;
  const n = Number(value);
  return Number.isSafeInteger(n) ? n : null;
}

// The flags are read once at start and never change while the page lives.
export function readDriverUrl(search) {
  const q = new URLSearchParams(search ?? '');
  const urlRoute = parseRouteNumber(q.get('route'));
  const simulation = q.get('sim') === '1';
  const capture = q.get('capture') === '1';
  const captureFromDriver = q.get('capsrc') === 'driver';
  return {
    urlRoute, // null: rows carry no route identity
    routeNumber: urlRoute ?? 1, // what loading, sync and the GO gate use
    driverId: q.get('driver') || null,
    truckId: q.get('truck') || null,
    simulation,
    capture,
    captureFromDriver,
    returnsToAdmin: capture && !captureFromDriver,
  };
}

// The launcher three levels up, keeping who is driving which truck.
export function launcherReturnUrl(search) {
  const q = new URLSearchParams(search ?? '');
  const params = new URLSearchParams();
  for (const key of ['driver', 'truck']) if (q.get(key)) params.set(key, q.get(key));
  const query = params.toString();
  return query ? `${LAUNCHER_FROM_DRIVER}?${query}` : LAUNCHER_FROM_DRIVER;
}

// No colours: grey; one: that colour; n: diagonal hard-edged bands in list order.
export function serviceMarkerBackground(colors) {
  const list = Array.isArray(colors) ? colors.filter((c) => typeof c === 'string' && c.trim() !== '') : [];
  if (list.length === 0) return SERVICE_NONE_COLOR;
  if (list.length === 1) return list[0];
  const n = list.length;
  const bands = list.map((color, k) => `${color} ${Math.round((100 * k) / n)}% ${Math.round((100 * (k + 1)) / n)}%`);
  return `linear-gradient(135deg, ${bands.join(', ')})`;
}

const text = (value) => (value === null || value === undefined ? '' : String(value));
const trimmedOrNull = (value) => {
  const t = text(value).trim();
  return t === '' ? null : t;
};
const numberOrNull = (value) => {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
};
const list = (value) => (Array.isArray(value) ? value : []);

// One published row as the record every driver-app module works with; the first row is home.
export function buildWaypointRecord(row, index) {
  const isHome = index === 0 || row?.is_home === true;
  const serviceColors = list(row?.service_colors);
  const photoOk = row?.photo_status === 'found' || row?.photo_status === 'manual';
  return {
    id: row?.id ?? null,
    waypointId: row?.waypoint_id ?? null,
    customerId: row?.customer_id ?? null,
    name: text(row?.address),
    address: text(row?.address),
    lat: numberOrNull(row?.lat) ?? NaN,
    lon: numberOrNull(row?.lon) ?? NaN,
    nickname: text(row?.nickname),
    notes: text(row?.notes).trim(),
    alert: normalizeAlert(row?.alert),
    isHome,
    serviceColors,
    serviceNames: list(row?.service_names),
    customerName: text(row?.customer_name) || text(row?.client_name),
    cartCount: numberOrNull(row?.cart_count),
    gallonsPerCart: numberOrNull(row?.gallons_per_cart),
    frequency: trimmedOrNull(row?.frequency),
    cadenceAnchorDate: row?.cadence_anchor_date ?? null,
    photoUrl: photoOk ? text(row?.photo_url) : '',
    photoAttribution: text(row?.photo_attribution),
    streetViewStatus: row?.street_view_status ? String(row.street_view_status) : 'unknown',
    streetViewPanoId: text(row?.street_view_pano_id),
    markerBackground: isHome ? HOME_COLOR : serviceMarkerBackground(serviceColors),
  };
}

export function buildWaypointRecords(rows) {
  return list(rows).map((row, i) => buildWaypointRecord(row, i));
}

// The short name of a stop in lists, prompts and the stop progress.
export function formatWaypointLabel(record) {
  if (!record) return '';
  if (record.isHome || record.isReturnHome) return 'Home';
  const nickname = text(record.nickname);
  if (/\p{L}/u.test(nickname)) return nickname;
  const pieces = text(record.address).split(',').map((p) => p.trim()).filter(Boolean);
  if (pieces.length === 0) return nickname;
  if (/^\d+$/.test(pieces[0]) && pieces.length > 1) return `${pieces[0]} ${pieces[1]}`;
  return pieces[0];
}

// Today's stops of a published list. Home (the first row, or any row marked home) always stays.
export function stopsDueToday(rows, weekdays, runDate) {
  const all = list(rows);
  const published = all.filter((row, i) => !(i === 0 || row?.is_home === true)).length;
  if (!routeHasWeekdays(weekdays)) return { rows: all, due: published, published, day: weekdayCodeForDate(runDate) };
  const normalised = all.map((row, i) => ({
    ...row,
    is_home: i === 0 || row?.is_home === true,
    cadence_anchor_date: row?.cadence_anchor_date ?? null,
  }));
  const kept = new Set(filterStopsForRunDate(normalised, weekdays, runDate));
  const rowsToday = all.filter((_, i) => kept.has(normalised[i]));
  const due = normalised.filter((row) => kept.has(row) && !row.is_home).length;
  return { rows: rowsToday, due, published, day: weekdayCodeForDate(runDate) };
}

// "Ana · Truck 3 · OFFLINE · 3/10 stops today (Tue)"
export function contextLineText({ driverName, truckName, offline = false, due, published, day } = {}) {
  const parts = [driverName, truckName, offline ? 'OFFLINE' : null].filter((p) => p !== null && p !== undefined && String(p) !== '');
  if (Number.isFinite(due) && Number.isFinite(published) && due < published) parts.push(`${due}/${published} stops today (${day})`);
  return parts.join(' · ');
}

export function routeDisplayName(name, routeNumber) {
  const t = text(name).trim();
  return t || `Route ${routeNumber}`;
}

// An OSRM answer holds its routes in a wrapper; stored objects may be the route alone.
export function routeObjectOf(response) {
  if (!response || typeof response !== 'object') return null;
  if (Array.isArray(response.routes)) return response.routes[0] ?? null;
  return response.geometry || response.legs ? response : null;
}

export function hasLegs(response) {
  const route = routeObjectOf(response);
  return Array.isArray(route?.legs) && route.legs.length > 0;
}

// "2.4 mi • ~12 min"
export function routeInfoText(response) {
  const route = routeObjectOf(response);
  const miles = (Number(route?.distance) || 0) / 1609.344;
  const minutes = Math.round((Number(route?.duration) || 0) / 60);
  return `${miles.toFixed(1)} mi • ~${minutes} min`;
}

// The route load's fallback: a refusal naming the weekdays column is retried without it.
export function isMissingWeekdaysError(error) {
  const message = String(error?.message ?? error ?? '').toLowerCase();
  return message.includes('weekdays') || message.includes('schema cache') || message.includes('column');
}
