// The Live map's rules: which trucks are live, their speed (reported, else estimated from the
// previous refresh) and the texts of their badge, popup and legend line. Pure.

import { haversineMeters } from './reporting.js';

export const LIVE_WINDOW_MIN = 10;
export const LIVE_REFRESH_MS = 10000;
const MPH_PER_MPS = 2.237;

const parse = (iso) => (iso === null || iso === undefined || iso === '' ? NaN : Date.parse(iso));
const finite = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));

// Rows reporting within the window whose truck's latest run has not ended; a truck without a
// known run is live.
export function liveLocationRows(locations, latestSessions, { nowMs = Date.now(), windowMin = LIVE_WINDOW_MIN } = {}) {
  const since = nowMs - windowMin * 60000;
  return (locations ?? []).filter((loc) => {
    if (!loc?.truck_id || !finite(loc.lat) || !finite(loc.lon)) return false;
    const t = parse(loc.recorded_at);
    if (!Number.isFinite(t) || t < since) return false;
    const session = latestSessions?.get(String(loc.truck_id));
    return !(session && session.ended_at);
  });
}

// { mps, estimated }: the reported speed when it is a number ≥ 0; else distance over time from
// the fix remembered at the previous refresh, when that was 0.5 to 120 s earlier and under 5 km.
export function liveSpeed(location, previous) {
  if (finite(location?.speed_mps) && Number(location.speed_mps) >= 0) return { mps: Number(location.speed_mps), estimated: false };
  if (!previous) return { mps: null, estimated: false };
  const seconds = (parse(location.recorded_at) - parse(previous.recorded_at)) / 1000;
  if (!(seconds > 0.5 && seconds < 120)) return { mps: null, estimated: false };
  const meters = haversineMeters(Number(previous.lat), Number(previous.lon), Number(location.lat), Number(location.lon));
  if (!(meters < 5000)) return { mps: null, estimated: false };
  return { mps: meters / seconds, estimated: true };
}

export function formatLiveSpeed({ mps, estimated }) {
  if (mps === null || mps === undefined) return '— mph';
  return `${Math.round(mps * MPH_PER_MPS)} mph${estimated ? ' ~' : ''}`;
}

export function truckBadgeLetters(name) {
  const text = String(name ?? '').trim();
  return text ? text.slice(0, 2).toUpperCase() : 'T';
}

export function ageMinutes(iso, nowMs = Date.now()) {
  const t = parse(iso);
  if (!Number.isFinite(t)) return 0;
  return Math.max(0, Math.floor((nowMs - t) / 60000));
}

export function legendLine({ name, speed, age }) {
  const mph = speed.mps === null || speed.mps === undefined ? '—' : `${speed.estimated ? '~' : ''}${Math.round(speed.mps * MPH_PER_MPS)} mph`;
  return `${name} · ${mph} · ${age}m`;
}

export function liveStatusText(count) {
  return count ? `${count} truck(s) active` : 'No trucks active';
}
