// The driven map's numbers: the follow framing, the bearing easing and the heads-up texts. Pure.

export const AUTO_ZOOM_LEVEL = 17;
export const FOLLOW_UI_BOTTOM_PX = 96;
export const FOLLOW_DRIVER_Y_FROM_TOP_RATIO = 0.74;
export const FOLLOW_MIN_INNER_HEIGHT = 160;
export const BEARING_EASE = 0.15;
export const BEARING_SETTLE_DEG = 0.5;
export const GPS_OK_AGE_MS = 4000;
export const GPS_OK_ACCURACY_M = 25;
export const MPS_TO_MPH = 2.237;
export const WEATHER_INTERVAL_MS = 10 * 60 * 1000;

// Paddings that put the truck about 74 % of the way down a window of inner height H.
export function followPadding(innerHeight) {
  const h = Number(innerHeight) || 0;
  const bottom = Math.min(FOLLOW_UI_BOTTOM_PX, Math.max(64, Math.round(0.12 * h)));
  const wanted = Math.round(2 * FOLLOW_DRIVER_Y_FROM_TOP_RATIO * h - h + bottom);
  const top = Math.max(0, Math.min(wanted, h - bottom - FOLLOW_MIN_INNER_HEIGHT));
  return { top, bottom, left: 0, right: 0 };
}

// The difference folded into -180..180, so the map always turns the shorter way.
export function bearingDelta(from, to) {
  let d = (((Number(to) - Number(from)) % 360) + 360) % 360;
  if (d > 180) d -= 360;
  return d;
}

export function easeBearing(current, target, share = BEARING_EASE) {
  return Number(current) + bearingDelta(current, target) * share;
}

// The bearing for the next frame, or null once the map shows the target. Within
// BEARING_SETTLE_DEG the step lands on the target: easing through the last fractions of a degree
// would repaint the whole map for dozens of frames that look the same, on a machine where a
// frame is the most expensive thing the page does.
export function nextBearing(current, target, share = BEARING_EASE) {
  const d = bearingDelta(current, target);
  if (Math.abs(d) < 1e-6) return null;
  if (Math.abs(d) > BEARING_SETTLE_DEG) return Number(current) + d * share;
  return Number(target) + 360 * Math.round((Number(current) - Number(target)) / 360); // the target, on the current turn
}

export function mph(metresPerSecond) {
  return Math.round(Number(metresPerSecond) * MPS_TO_MPH);
}

export function speedText(metresPerSecond) {
  const v = Number(metresPerSecond);
  return metresPerSecond !== null && metresPerSecond !== undefined && Number.isFinite(v) && v > 0 ? `${mph(v)} mph` : '-- mph';
}

export function headingText(degrees) {
  const v = Number(degrees);
  return degrees !== null && degrees !== undefined && Number.isFinite(v) ? `${Math.round(v)}°` : '--°';
}

// "GPS --" until a fix; then OK for a fresh fix that is accurate enough (or reports none).
export function gpsStatusText({ lastFixAt, accuracy, now }) {
  if (!lastFixAt) return 'GPS --';
  const fresh = now - lastFixAt < GPS_OK_AGE_MS;
  const accurate = accuracy === null || accuracy === undefined || Number(accuracy) <= GPS_OK_ACCURACY_M;
  return fresh && accurate ? 'GPS OK' : 'GPS Weak';
}

// The stop the driver is guided to, with R = records - 1 customer stops and cursor c.
export function stopProgressText({ started, records, cursor, label }) {
  const count = Array.isArray(records) ? records.length : 0;
  if (!started || count === 0) return 'Stop -- of --';
  const r = count - 1;
  const c = Number.isInteger(cursor) ? cursor : 0;
  const target = c >= r ? records[0] : records[c + 1];
  const n = c >= r ? r + 1 : c + 1;
  return `Stop ${n} of ${r + 1} • ${(label && label(target)) || 'Stop'}`;
}

const WEATHER_TEXTS = [
  [[0], 'Clear'],
  [[1, 2], 'Partly cloudy'],
  [[3], 'Overcast'],
  [[45, 48], 'Fog'],
  [[51, 53, 55], 'Drizzle'],
  [[61, 63, 65], 'Rain'],
  [[71, 73, 75], 'Snow'],
  [[80, 81, 82], 'Showers'],
  [[95, 96, 99], 'Storm'],
];

export function weatherCodeText(code) {
  const n = Number(code);
  return WEATHER_TEXTS.find(([codes]) => codes.includes(n))?.[1] ?? 'Weather';
}

// The forecast answer as "{t}°F {text}", or null when it carries no current conditions.
export function weatherText(answer) {
  const current = answer?.current;
  if (!current || typeof current !== 'object') return null;
  const t = Number(current.temperature_2m);
  if (!Number.isFinite(t)) return null;
  return `${Math.round(t)}°F ${weatherCodeText(current.weathercode)}`;
}

export function weatherRequestUrl(baseUrl, lat, lon) {
  const url = new URL(baseUrl);
  if (!/\/v1\/forecast\/?$/.test(url.pathname)) url.pathname = `${url.pathname.replace(/\/$/, '')}/v1/forecast`;
  url.searchParams.set('latitude', String(lat));
  url.searchParams.set('longitude', String(lon));
  url.searchParams.set('current', 'temperature_2m,weathercode');
  url.searchParams.set('temperature_unit', 'fahrenheit');
  return url.toString();
}
