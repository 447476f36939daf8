// A collection drive as a GPS trace: the truck follows a road route (OSRM route object, one leg
// per stop visited) at a cruising speed, slows into each stop, stands there a while, and pulls
// away. Fixes come once a second with a small deterministic error, as a consumer receiver gives
// them. Fixes standing at a stop carry that stop's id (`stop`), the ground truth a replay scores
// arrivals against.

const M_PER_DEG_LAT = 111195;
const RAD = Math.PI / 180;

function haversine(lat1, lon1, lat2, lon2) {
  const dLat = (lat2 - lat1) * RAD;
  const dLon = (lon2 - lon1) * RAD;
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * RAD) * Math.cos(lat2 * RAD) * Math.sin(dLon / 2) ** 2;
  return 2 * 6371000 * Math.asin(Math.min(1, Math.sqrt(a)));
}

function bearing(lat1, lon1, lat2, lon2) {
  const y = Math.sin((lon2 - lon1) * RAD) * Math.cos(lat2 * RAD);
  const x = Math.cos(lat1 * RAD) * Math.sin(lat2 * RAD) - Math.sin(lat1 * RAD) * Math.cos(lat2 * RAD) * Math.cos((lon2 - lon1) * RAD);
  return (Math.atan2(y, x) / RAD + 360) % 360;
}

// The points of each leg, [lat, lon], from its steps' geometries.
export function legLines(route) {
  return (route.legs ?? []).map((leg) => {
    const points = [];
    for (const step of leg.steps ?? []) {
      for (const [lon, lat] of step.geometry?.coordinates ?? []) {
        const last = points[points.length - 1];
        if (!last || last[0] !== lat || last[1] !== lon) points.push([lat, lon]);
      }
    }
    return points;
  });
}

function pointAt(line, cumulative, d) {
  let i = 1;
  while (i < line.length - 1 && cumulative[i] < d) i += 1;
  const span = cumulative[i] - cumulative[i - 1];
  const t = span > 0 ? Math.min(1, Math.max(0, (d - cumulative[i - 1]) / span)) : 0;
  const [aLat, aLon] = line[i - 1];
  const [bLat, bLon] = line[i];
  return { lat: aLat + t * (bLat - aLat), lon: aLon + t * (bLon - aLon), heading: bearing(aLat, aLon, bLat, bLon) };
}

function randomSource(seed) {
  let s = seed >>> 0 || 1;
  const uniform = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
  return () => Math.sqrt(-2 * Math.log(uniform() + 1e-12)) * Math.cos(2 * Math.PI * uniform());
}

// visits: the stop ids in the order the legs reach them (one per leg; null for the last leg home).
export function buildCollectionTrace(route, visits, {
  startMs = Date.parse('2026-03-02T07:00:00.000Z'),
  cruiseMps = 9,
  intervalS = 1, // seconds between fixes
  approachM = 40, // slows down over the last metres of a leg
  dwellS = 12,
  noiseM = 2.5,
  seed = 7,
} = {}) {
  const gauss = randomSource(seed);
  const fixes = [];
  let t = startMs;
  const emit = (p, speed, stop) => {
    const jitter = noiseM > 0 ? { dLat: (gauss() * noiseM) / M_PER_DEG_LAT, dLon: (gauss() * noiseM) / (M_PER_DEG_LAT * Math.cos(p.lat * RAD)) } : { dLat: 0, dLon: 0 };
    fixes.push({
      t: new Date(t).toISOString(),
      lat: Number((p.lat + jitter.dLat).toFixed(7)),
      lon: Number((p.lon + jitter.dLon).toFixed(7)),
      speed: Number(speed.toFixed(2)),
      heading: Number(p.heading.toFixed(1)),
      accuracy: 5,
      ...(stop ? { stop } : {}),
    });
    t += intervalS * 1000;
  };
  legLines(route).forEach((line, legIndex) => {
    if (line.length < 2) return;
    const cumulative = [0];
    for (let i = 1; i < line.length; i += 1) cumulative.push(cumulative[i - 1] + haversine(...line[i - 1], ...line[i]));
    const length = cumulative[cumulative.length - 1];
    let d = 0;
    let speed = 2;
    while (d < length) {
      const left = length - d;
      const target = left < approachM ? Math.max(1.5, cruiseMps * (left / approachM)) : cruiseMps;
      speed += Math.max(-3 * intervalS, Math.min(2 * intervalS, target - speed)); // no faster than a truck changes speed
      emit(pointAt(line, cumulative, d), speed);
      d += speed * intervalS;
    }
    const end = pointAt(line, cumulative, length);
    const stop = visits[legIndex] ?? null;
    for (let s = 0; s < Math.ceil((stop ? dwellS : 3) / intervalS); s += 1) emit(end, 0, stop);
  });
  return fixes;
}

export function toNdjson(fixes) {
  return fixes.map((f) => JSON.stringify(f)).join('\n') + '\n';
}

// GPX (trkpt with time) or NDJSON ({ lat, lon, t?, speed?, heading?, accuracy?, stop? } per line).
export function parseTrace(text) {
  const trimmed = text.trimStart();
  if (trimmed.startsWith('<')) {
    const fixes = [];
    const re = /<trkpt\b[^>]*\blat="([-\d.]+)"[^>]*\blon="([-\d.]+)"[^>]*>([\s\S]*?)<\/trkpt>|<trkpt\b[^>]*\blat="([-\d.]+)"[^>]*\blon="([-\d.]+)"[^>]*\/>/g;
    for (const m of trimmed.matchAll(re)) {
      const time = m[3] ? /<time>([^<]+)<\/time>/.exec(m[3])?.[1] : undefined;
      fixes.push({ lat: Number(m[1] ?? m[4]), lon: Number(m[2] ?? m[5]), ...(time ? { t: time } : {}) });
    }
    return fixes;
  }
  return trimmed.split('\n').filter((line) => line.trim()).map((line) => JSON.parse(line));
}
