// Geometry of the driver app on plain numbers: distance, projection onto a segment, snapping onto
// a route line ([lon, lat] points) and the direction of travel along it. Snapping is a linear scan;
// the per-line work that does not depend on the position (segment lengths, latitude scales) is
// computed once per line array and kept beside it.

const EARTH_RADIUS_M = 6371000;
const M_PER_DEG = 111000;
const RAD = Math.PI / 180;

export function getDistanceMeters(lat1, lon1, lat2, lon2) {
  const dLat = (lat2 - lat1) * RAD;
  const dLon = (lon2 - lon1) * RAD;
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * RAD) * Math.cos(lat2 * RAD) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS_M * Math.asin(Math.min(1, Math.sqrt(a)));
}

// Projection in a flat frame centred on the segment start (111 km per degree of latitude,
// 111 km × cos(start latitude) per degree of longitude).
export function projectPointOnSegment(pLat, pLon, aLat, aLon, bLat, bLon) {
  return projectWithScale(pLat, pLon, aLat, aLon, bLat, bLon, M_PER_DEG * Math.cos(aLat * RAD));
}

function projectWithScale(pLat, pLon, aLat, aLon, bLat, bLon, kx) {
  const sx = (bLon - aLon) * kx;
  const sy = (bLat - aLat) * M_PER_DEG;
  const px = (pLon - aLon) * kx;
  const py = (pLat - aLat) * M_PER_DEG;
  const len2 = sx * sx + sy * sy;
  let t = len2 > 0 ? (px * sx + py * sy) / len2 : 0;
  if (t < 0) t = 0;
  else if (t > 1) t = 1;
  const dx = px - t * sx;
  const dy = py - t * sy;
  return {
    lat: aLat + t * (bLat - aLat),
    lon: aLon + t * (bLon - aLon),
    t,
    dist: Math.sqrt(dx * dx + dy * dy),
    segLength: Math.sqrt(len2),
  };
}

// Per line: cumulative haversine length at each vertex and the longitude scale at each vertex.
const lineFacts = new WeakMap();

export function lineMetrics(line, latIndex = 1) {
  let facts = lineFacts.get(line);
  if (facts && facts.latIndex === latIndex) return facts;
  const lonIndex = 1 - latIndex;
  const n = line.length;
  const along = new Float64Array(n);
  const kx = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    const lat = line[i][latIndex];
    kx[i] = M_PER_DEG * Math.cos(lat * RAD);
    if (i > 0) {
      const prev = line[i - 1];
      along[i] = along[i - 1] + getDistanceMeters(prev[latIndex], prev[lonIndex], lat, line[i][lonIndex]);
    }
  }
  facts = { latIndex, along, kx, total: n ? along[n - 1] : 0 };
  lineFacts.set(line, facts);
  return facts;
}

// Nearest projection of a position over every segment of a line; the first segment wins a tie.
// `latIndex` is 1 for [lon, lat] lines (the default) and 0 for [lat, lon] lines.
export function snapToRoute(lat, lon, line, latIndex = 1) {
  if (!Array.isArray(line) || line.length < 2) return null;
  const lonIndex = 1 - latIndex;
  const { along, kx, total } = lineMetrics(line, latIndex);
  let best = -1;
  let bestDist2 = Infinity;
  let bestT = 0;
  for (let i = 0; i + 1 < line.length; i += 1) {
    const a = line[i];
    const b = line[i + 1];
    const aLat = a[latIndex];
    const aLon = a[lonIndex];
    const k = kx[i];
    const sx = (b[lonIndex] - aLon) * k;
    const sy = (b[latIndex] - aLat) * M_PER_DEG;
    const px = (lon - aLon) * k;
    const py = (lat - aLat) * M_PER_DEG;
    const len2 = sx * sx + sy * sy;
    let t = len2 > 0 ? (px * sx + py * sy) / len2 : 0;
    if (t < 0) t = 0;
    else if (t > 1) t = 1;
    const dx = px - t * sx;
    const dy = py - t * sy;
    const d2 = dx * dx + dy * dy;
    if (d2 < bestDist2) {
      bestDist2 = d2;
      best = i;
      bestT = t;
    }
  }
  const a = line[best];
  const b = line[best + 1];
  return {
    lat: a[latIndex] + bestT * (b[latIndex] - a[latIndex]),
    lon: a[lonIndex] + bestT * (b[lonIndex] - a[lonIndex]),
    segIndex: best,
    t: bestT,
    distFromRoute: Math.sqrt(bestDist2),
    distAlongRoute: along[best] + bestT * (along[best + 1] - along[best]),
    totalRouteLength: total,
  };
}

function flatBearing(fromLat, fromLon, toLat, toLon, kx) {
  const dx = (toLon - fromLon) * kx;
  const dy = (toLat - fromLat) * M_PER_DEG;
  const deg = Math.atan2(dx, dy) / RAD;
  return (deg + 360) % 360;
}

const TINY_DEG = 1e-8;

// Direction of travel along the line at the position's snapped point, degrees clockwise from
// north in [0, 360); null when the line gives no direction there. `snap` may be passed when the
// caller has already snapped the position onto the same line.
export function bearingAlongSnappedRoute(lat, lon, line, snap = null) {
  const s = snap ?? snapToRoute(lat, lon, line);
  if (!s) return null;
  const kx = M_PER_DEG * Math.cos(lat * RAD);
  const end = line[s.segIndex + 1];
  if (Math.abs(end[0] - s.lon) >= TINY_DEG || Math.abs(end[1] - s.lat) >= TINY_DEG) {
    return flatBearing(s.lat, s.lon, end[1], end[0], kx);
  }
  const next = line[s.segIndex + 2];
  if (!next) return null;
  if (Math.abs(next[0] - end[0]) < TINY_DEG && Math.abs(next[1] - end[1]) < TINY_DEG) return null;
  return flatBearing(end[1], end[0], next[1], next[0], kx);
}

// Smallest difference between two headings, 0 … 180 degrees.
export function headingDelta(a, b) {
  const d = Math.abs(((a - b) % 360 + 360) % 360);
  return d > 180 ? 360 - d : d;
}
