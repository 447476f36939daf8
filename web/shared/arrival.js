// The geofence around each stop: its radius from how densely the stops sit and how far the house
// stands from the road, scaled by the driver's bias; the arrival test against it; the circle drawn
// on the map. Pure: plain values in, plain values out.

export const ARRIVAL_RADIUS = Object.freeze({
  MIN_M: 25,
  DEFAULT_M: 100,
  MAX_M: 300,
  NEIGHBOR_BASE_M: 25,
  NEIGHBOR_COEF: 0.35,
  SNAP_GAP_IGNORE_M: 10, // road-snap distances up to this are GPS noise
  SNAP_COEF: 1.6,
  BIAS_MIN: 0.5,
  BIAS_MAX: 2,
  BIAS_DEFAULT: 1,
});

export const ARRIVAL_SHRINK_SLACK_M = 5; // jitter allowed when testing that the distance shrinks
export const ARRIVAL_CIRCLE_SEGMENTS = 64;
export const ARRIVAL_BIAS_STORAGE_KEY = 'tovrik_arrival_radius_bias';
export const ARRIVAL_BIAS_MIN_CHANGE = 0.005;
export const RETURN_HOME_MEMORY_KEY = '__return_home__';

const NEIGHBORS_FOR_MEDIAN = 3;
const M_PER_DEG_LAT = 111000; // flat frame used for road snapping
const CIRCLE_M_PER_DEG_LAT = 110540;
const CIRCLE_M_PER_DEG_LON = 111320;

const clamp = (value, lo, hi) => Math.min(hi, Math.max(lo, value));
const positive = (value) => typeof value === 'number' && Number.isFinite(value) && value > 0;

export function clampRadiusBias(value, table = ARRIVAL_RADIUS) {
  const n = typeof value === 'number' ? value : Number(value);
  if (value === null || value === undefined || value === '' || !Number.isFinite(n)) return table.BIAS_DEFAULT;
  return clamp(n, table.BIAS_MIN, table.BIAS_MAX);
}

// The stored text of the bias: missing or not a number gives the neutral bias.
export function parseStoredRadiusBias(text, table = ARRIVAL_RADIUS) {
  if (text === null || text === undefined) return table.BIAS_DEFAULT;
  const n = Number.parseFloat(String(text));
  return Number.isFinite(n) ? clampRadiusBias(n, table) : table.BIAS_DEFAULT;
}

export function computeBaseArrivalRadiusMeters(neighborMedianDistance = null, roadSnapDistance = null, table = ARRIVAL_RADIUS) {
  const density = positive(neighborMedianDistance)
    ? table.NEIGHBOR_BASE_M + table.NEIGHBOR_COEF * neighborMedianDistance
    : table.DEFAULT_M;
  // A house far back on a long driveway gets a larger circle.
  const road = positive(roadSnapDistance) && roadSnapDistance > table.SNAP_GAP_IGNORE_M
    ? table.SNAP_COEF * roadSnapDistance
    : 0;
  return clamp(density + road, table.MIN_M, table.MAX_M);
}

export function getArrivalRadiusMeters(context, bias = ARRIVAL_RADIUS.BIAS_DEFAULT, table = ARRIVAL_RADIUS) {
  const base = Number.isFinite(context?.baseRadius)
    ? context.baseRadius
    : computeBaseArrivalRadiusMeters(context?.neighborMedianDistance ?? null, context?.roadSnapDistance ?? null, table);
  return clamp(base * clampRadiusBias(bias, table), table.MIN_M, table.MAX_M);
}

// The radius of one stop from its context (default base without one); the same rule gives the
// drawn circle and the arrival test.
export function radiusForContext(context, bias, table = ARRIVAL_RADIUS) {
  const b = clampRadiusBias(bias, table);
  if (!context) return clamp(table.DEFAULT_M * b, table.MIN_M, table.MAX_M);
  return getArrivalRadiusMeters(context, b, table);
}

export function evaluateArrivalHysteresis(distanceMeters, radiusMeters, previousDistanceMeters, slackM = 0) {
  if (!Number.isFinite(distanceMeters) || !Number.isFinite(radiusMeters) || radiusMeters <= 0) {
    return { arrived: false, nextPreviousDistanceMeters: null };
  }
  if (distanceMeters > radiusMeters) return { arrived: false, nextPreviousDistanceMeters: distanceMeters };
  const arrived = !Number.isFinite(previousDistanceMeters) || distanceMeters <= previousDistanceMeters + slackM;
  return { arrived, nextPreviousDistanceMeters: distanceMeters };
}

const finiteLatLon = (r) => Number.isFinite(r?.lat) && Number.isFinite(r?.lon);

// Median of the distances to the nearest three other customer stops; stops at the very same spot
// do not count.
export function neighborMedianDistance(record, records, distanceFn) {
  if (!finiteLatLon(record)) return null;
  const distances = [];
  let siblings = 0;
  for (const other of records) {
    if (!other || other.isHome || other.id === record.id) continue;
    siblings += 1;
    if (!finiteLatLon(other)) continue;
    const d = distanceFn(record.lat, record.lon, other.lat, other.lon);
    if (Number.isFinite(d) && d !== 0) distances.push(d);
  }
  if (siblings === 0 || distances.length === 0) return null;
  distances.sort((a, b) => a - b);
  const kept = distances.slice(0, Math.min(NEIGHBORS_FOR_MEDIAN, siblings));
  const mid = kept.length >> 1;
  return kept.length % 2 ? kept[mid] : (kept[mid - 1] + kept[mid]) / 2;
}

// No two points on the earth are nearer than their north-south separation; per degree of latitude
// that is never less than this (a little under the shortest meridian degree, 110.57 km).
const MIN_M_PER_DEG_LAT = 110000;

// neighborMedianDistance of every record at once, without measuring every pair: the candidates
// sorted by latitude are visited outward from each record, nearest latitude first, until their
// north-south separation alone is farther than the third-nearest found. `distanceFn` must be a
// surface distance (never below that separation), as haversineMeters is. Keyed by record.
function neighborMedians(records, distanceFn) {
  const medians = new Map();
  const others = records.filter((r) => r && !r.isHome && finiteLatLon(r)).sort((a, b) => a.lat - b.lat);
  for (const record of records) {
    if (!record || !finiteLatLon(record)) continue;
    let above = lowerBoundByLat(others, record.lat);
    let below = above - 1;
    const nearest = []; // ascending, at most NEIGHBORS_FOR_MEDIAN
    while (above < others.length || below >= 0) {
      const up = above < others.length ? others[above].lat - record.lat : Infinity;
      const down = below >= 0 ? record.lat - others[below].lat : Infinity;
      const other = up <= down ? others[above++] : others[below--];
      if (nearest.length === NEIGHBORS_FOR_MEDIAN && Math.min(up, down) * MIN_M_PER_DEG_LAT > nearest[nearest.length - 1]) break;
      if (other.id === record.id) continue;
      const d = distanceFn(record.lat, record.lon, other.lat, other.lon);
      if (!Number.isFinite(d) || d === 0) continue;
      if (nearest.length === NEIGHBORS_FOR_MEDIAN && d >= nearest[nearest.length - 1]) continue;
      let at = nearest.length === NEIGHBORS_FOR_MEDIAN ? nearest.length - 1 : nearest.length;
      while (at > 0 && nearest[at - 1] > d) {
        nearest[at] = nearest[at - 1];
        at -= 1;
      }
      nearest[at] = d;
    }
    const mid = nearest.length >> 1;
    medians.set(record, nearest.length === 0 ? null : nearest.length % 2 ? nearest[mid] : (nearest[mid - 1] + nearest[mid]) / 2);
  }
  return medians;
}

// The first index of `sorted` (by lat) whose latitude is not below `lat`.
function lowerBoundByLat(sorted, lat) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid].lat < lat) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Perpendicular distance from a point to the nearest segment of a [lon, lat] line, in a flat
// frame around each segment's start. Null for a line of fewer than two points.
export function distanceToLineMeters(lat, lon, line) {
  if (!Array.isArray(line) || line.length < 2 || !Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  let best = Infinity;
  for (let i = 0; i + 1 < line.length; i += 1) {
    const [lon0, lat0] = line[i];
    const [lon1, lat1] = line[i + 1];
    const kx = M_PER_DEG_LAT * Math.cos((lat0 * Math.PI) / 180);
    const sx = (lon1 - lon0) * kx;
    const sy = (lat1 - lat0) * M_PER_DEG_LAT;
    const px = (lon - lon0) * kx;
    const py = (lat - lat0) * M_PER_DEG_LAT;
    const len2 = sx * sx + sy * sy;
    const t = len2 > 0 ? clamp((px * sx + py * sy) / len2, 0, 1) : 0;
    const d = Math.hypot(px - t * sx, py - t * sy);
    if (d < best) best = d;
  }
  return Number.isFinite(best) ? best : null;
}

// Arrival context of every record with an id (home included), keyed by id. Computed when the
// stops or the route line change, never per fix.
export function computeArrivalContexts(records, { line = null, distanceFn, snapDistanceFn = distanceToLineMeters, table = ARRIVAL_RADIUS } = {}) {
  const contexts = new Map();
  if (!Array.isArray(records) || records.length === 0) return contexts;
  const usableLine = Array.isArray(line) && line.length >= 2 ? line : null;
  const medians = neighborMedians(records, distanceFn);
  for (const record of records) {
    if (!record || record.id === undefined || record.id === null || record.id === '') continue;
    const snap = usableLine && finiteLatLon(record) ? snapDistanceFn(record.lat, record.lon, usableLine) : null;
    const roadSnapDistance = Number.isFinite(snap) ? snap : null;
    const median = medians.get(record) ?? null;
    contexts.set(record.id, {
      neighborMedianDistance: median,
      roadSnapDistance,
      baseRadius: computeBaseArrivalRadiusMeters(median, roadSnapDistance, table),
    });
  }
  return contexts;
}

// GeoJSON polygon feature of the circle: segments + 1 points, the first repeated, [lon, lat].
export function circleAsPolygon(lat, lon, radiusM, segments = ARRIVAL_CIRCLE_SEGMENTS) {
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || !(radiusM > 0)) return null;
  const ring = [];
  const cosLat = Math.cos((lat * Math.PI) / 180);
  for (let i = 0; i <= segments; i += 1) {
    const theta = (2 * Math.PI * i) / segments;
    ring.push([
      lon + (radiusM * Math.cos(theta)) / (CIRCLE_M_PER_DEG_LON * cosLat),
      lat + (radiusM * Math.sin(theta)) / CIRCLE_M_PER_DEG_LAT,
    ]);
  }
  return { type: 'Feature', properties: { radiusM }, geometry: { type: 'Polygon', coordinates: [ring] } };
}

// Texts of the "Arrive" button and the radius sheet.
export function arrivalButtonText(radiusM) {
  return Number.isFinite(radiusM) ? `Arrive ${Math.round(radiusM)}m` : 'Arrive --';
}

export function isBiasAdjusted(bias) {
  return Math.abs(bias - ARRIVAL_RADIUS.BIAS_DEFAULT) > 0.01;
}

export function arrivalBreakdownText(context, bias, radiusM, table = ARRIVAL_RADIUS) {
  const b = clampRadiusBias(bias, table);
  if (!Number.isFinite(radiusM)) return `Bias ${b.toFixed(2)}×`;
  const base = Number.isFinite(context?.baseRadius) ? context.baseRadius : table.DEFAULT_M;
  const parts = [];
  if (positive(context?.neighborMedianDistance)) parts.push(`density ${Math.round(context.neighborMedianDistance)}m`);
  if (positive(context?.roadSnapDistance) && context.roadSnapDistance > table.SNAP_GAP_IGNORE_M) {
    parts.push(`off-road ${Math.round(context.roadSnapDistance)}m`);
  }
  const tail = parts.length ? ` (${parts.join(', ')})` : '';
  return `Auto ${Math.round(base)}m × ${b.toFixed(2)}× = ${Math.round(radiusM)}m${tail}`;
}
