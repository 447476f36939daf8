// Decisions of the GPS trail on plain values: which fixes become location rows, the rows
// themselves, and how queued rows are grouped and written. No page, storage or network access.

// The one great-circle distance of the pages, under the name this module's callers know.
import { getDistanceMeters as haversineMeters } from './route-geometry.js';

export { haversineMeters };

export const GPS_ACCURACY_THRESHOLD = 50; // m: worse fixes are dropped
export const GPS_MIN_INTERVAL = 1000; // ms between accepted fixes
export const NORMAL_LOC_UPLOAD_INTERVAL_MS = 15000;
export const NORMAL_LOC_UPLOAD_DISTANCE_M = 25;
export const CAPTURE_LOC_UPLOAD_INTERVAL_MS = 5000;
export const CAPTURE_LOC_UPLOAD_DISTANCE_M = 10;
export const MAX_DISTANCE_STEP_M = 5000; // longer steps between uploaded fixes are not counted

// Speed estimated from two accepted fixes is trusted only over a short, plausible step.
const SPEED_MIN_ELAPSED_S = 0.2;
const SPEED_MAX_ELAPSED_S = 30;
const SPEED_MAX_STEP_M = 1500;

// Rows of these tables carry a client id and are always upserted on it, so a replay never
// duplicates a session or a fix.
export const UPSERT_ON_ID_TABLES = new Set(['map_route_sessions', 'map_truck_locations']);

export function shouldUpsertTable(table) {
  return UPSERT_ON_ID_TABLES.has(table);
}

export function locationSamplingThresholds(capture = false) {
  return capture
    ? { intervalMs: CAPTURE_LOC_UPLOAD_INTERVAL_MS, distanceM: CAPTURE_LOC_UPLOAD_DISTANCE_M }
    : { intervalMs: NORMAL_LOC_UPLOAD_INTERVAL_MS, distanceM: NORMAL_LOC_UPLOAD_DISTANCE_M };
}

// A fix is skipped only when it is both too soon and too close; a missing last point is
// infinitely far, so the first fix is always recorded.
export function shouldRecordFix({
  lastUploadAt = 0,
  lastLat = null,
  lastLon = null,
  lat,
  lon,
  now,
  intervalMs,
  distanceM,
  force = false,
}) {
  if (force) return true;
  const elapsed = now - (lastUploadAt || 0);
  const moved =
    Number.isFinite(lastLat) && Number.isFinite(lastLon) ? haversineMeters(lastLat, lastLon, lat, lon) : Infinity;
  return !(elapsed < intervalMs && moved < distanceM);
}

// The effective speed of a position: the device's own when it reports one, else distance over
// time from the last accepted fix when that step is plausible, else null.
export function effectiveSpeed({ deviceSpeed, lat, lon, time, lastAccepted }) {
  if (typeof deviceSpeed === 'number' && deviceSpeed >= 0) return deviceSpeed;
  if (!lastAccepted) return null;
  const elapsedS = (time - lastAccepted.time) / 1000;
  if (!(elapsedS > SPEED_MIN_ELAPSED_S && elapsedS <= SPEED_MAX_ELAPSED_S)) return null;
  const step = haversineMeters(lastAccepted.lat, lastAccepted.lon, lat, lon);
  return step <= SPEED_MAX_STEP_M ? step / elapsedS : null;
}

// What the intake does with a position after its speed was taken: 'skip-accuracy' (logged and
// counted), 'skip-rate' (silent) or 'accept'.
export function fixVerdict({ accuracy, time, lastAcceptedAt }) {
  if (typeof accuracy === 'number' && accuracy > GPS_ACCURACY_THRESHOLD) return 'skip-accuracy';
  if (lastAcceptedAt && time - lastAcceptedAt < GPS_MIN_INTERVAL) return 'skip-rate';
  return 'accept';
}

// A version 4 UUID: the platform's when it has one, else built from random bytes.
export function newUuid(cryptoImpl = globalThis.crypto) {
  if (typeof cryptoImpl?.randomUUID === 'function') return cryptoImpl.randomUUID();
  const bytes = new Uint8Array(16);
  if (typeof cryptoImpl?.getRandomValues === 'function') cryptoImpl.getRandomValues(bytes);
  else for (let i = 0; i < 16; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function numberOrNull(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function routeNumberOrNull(value) {
  if (value === null || value === undefined || value === '') return null;
  const n = typeof value === 'number' ? value : Number.parseInt(String(value), 10);
  return Number.isFinite(n) ? n : null;
}

export function buildLocationRow({ id, coords, identity = {}, sessionId = null, recordedAt }) {
  let recorded = recordedAt;
  if (!recorded) {
    recorded = Number.isFinite(coords?.timestamp) ? new Date(coords.timestamp).toISOString() : new Date().toISOString();
  }
  return {
    id,
    driver_id: identity.driver_id ?? null,
    truck_id: identity.truck_id ?? null,
    route_number: routeNumberOrNull(identity.route_number),
    lat: coords.lat,
    lon: coords.lon,
    accuracy_m: numberOrNull(coords.accuracy),
    speed_mps: numberOrNull(coords.speed),
    heading_deg: numberOrNull(coords.heading),
    recorded_at: recorded,
    session_id: sessionId ?? null,
  };
}

// Table name -> that table's items, in queue order; the map keeps the order of each table's
// first item.
export function groupOutboxByTable(items) {
  const groups = new Map();
  for (const item of items ?? []) {
    if (!groups.has(item.table)) groups.set(item.table, []);
    groups.get(item.table).push(item);
  }
  return groups;
}
