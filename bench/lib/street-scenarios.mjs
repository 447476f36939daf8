// Dense collection drives on the demo region's real streets, as GPS traces with their ground
// truth. Houses sit every 20 to 40 m on alternating sides of a street, 10 to 20 m back from its
// centre line (one on a long driveway); the truck leaves the yard, drives the whole street the
// other way first (past every house it serves later, halting twice next to one), then serves it
// house by house and drives home. The receiver's errors are modelled in street-scenarios.md beside
// this file. Deterministic for a seed.
//
// A fix: { t, lat, lon, speed, heading, accuracy, tlat, tlon } plus `stop` (house key) while the
// truck stands at a house and `halt` while it halts in traffic; tlat/tlon is the true position.

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const RAD = Math.PI / 180;
export const MONACO_OSM = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../tests/fixtures/osm/monaco.osm.gz');
const DRIVABLE = /^(motorway|trunk|primary|secondary|tertiary|unclassified|residential|living_street|service)(_link)?$/;

// Every drivable road segment of the extract, as [a, b] points.
export function roadSegments(osmGzPath = MONACO_OSM) {
  const xml = zlib.gunzipSync(fs.readFileSync(osmGzPath)).toString();
  const nodes = new Map();
  for (const m of xml.matchAll(/<node id="(\d+)"[^>]*?lat="([-\d.]+)" lon="([-\d.]+)"/g)) nodes.set(m[1], { lat: Number(m[2]), lon: Number(m[3]) });
  const segments = [];
  for (const m of xml.matchAll(/<way id="\d+"[^>]*>([\s\S]*?)<\/way>/g)) {
    if (!DRIVABLE.test(/k="highway" v="([a-z_]+)"/.exec(m[1])?.[1] ?? '')) continue;
    const points = [...m[1].matchAll(/<nd ref="(\d+)"/g)].map((x) => nodes.get(x[1])).filter(Boolean);
    for (let i = 1; i < points.length; i += 1) segments.push([points[i - 1], points[i]]);
  }
  return segments;
}

function segmentMeters(p, [a, b]) {
  const kx = M_PER_DEG_LAT * Math.cos(p.lat * RAD);
  const sx = (b.lon - a.lon) * kx;
  const sy = (b.lat - a.lat) * M_PER_DEG_LAT;
  const px = (p.lon - a.lon) * kx;
  const py = (p.lat - a.lat) * M_PER_DEG_LAT;
  const len2 = sx * sx + sy * sy;
  const t = len2 > 0 ? Math.min(1, Math.max(0, (px * sx + py * sy) / len2)) : 0;
  return Math.hypot(px - t * sx, py - t * sy);
}
const M_PER_DEG_LAT = 111195;

// The streets: two-way residential streets of the Monaco extract, end to end.
export const STREETS = [
  { name: 'north-hill', a: { lat: 43.7518351, lon: 7.43491 }, b: { lat: 43.7497913, lon: 7.4368858 }, seed: 11 },
  { name: 'plage-marquet', a: { lat: 43.7272144, lon: 7.4136349 }, b: { lat: 43.7234113, lon: 7.4106419 }, seed: 23 },
  { name: 'fontvieille-hill', a: { lat: 43.7291999, lon: 7.4105702 }, b: { lat: 43.7245382, lon: 7.4087942 }, seed: 37 },
];

export const NOISE = Object.freeze({
  driftSigmaM: 3, // slowly wandering error, per axis
  driftTauS: 60, // its correlation time
  whiteSigmaM: 0.8, // per-fix jitter, per axis
  multipathPerS: 1 / 120, // chance a reflection episode starts in a second
  multipathS: [2, 5], // episode length
  multipathM: [15, 40], // how far it throws the fix
  speedSigmaMps: 0.2, // error of the reported speed
});

export const DRIVE = Object.freeze({
  cruiseMps: 9, // through roads
  streetMps: 6, // along the served street
  accelMps2: 1.2,
  decelMps2: 1.6,
  dwellS: [12, 35], // standing at a house
  haltS: [3, 6], // a junction or traffic halt
  stopSpreadM: 3, // the truck stops this far before or past the curb point
  houseGapM: [20, 40],
  setbackM: [10, 20],
  drivewayM: 50, // the one house on a long driveway
});

function rng(seed) {
  let s = seed >>> 0 || 1;
  const uniform = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
  const gauss = () => Math.sqrt(-2 * Math.log(uniform() + 1e-12)) * Math.cos(2 * Math.PI * uniform());
  const between = ([lo, hi]) => lo + (hi - lo) * uniform();
  return { uniform, gauss, between };
}

const dist = (a, b) => {
  const x = (b.lon - a.lon) * RAD * Math.cos(((a.lat + b.lat) / 2) * RAD);
  const y = (b.lat - a.lat) * RAD;
  return 6371000 * Math.hypot(x, y);
};

const offset = (p, eastM, northM) => ({
  lat: p.lat + northM / M_PER_DEG_LAT,
  lon: p.lon + eastM / (M_PER_DEG_LAT * Math.cos(p.lat * RAD)),
});

// A polyline with its cumulative lengths; `at(d)` gives the point and the unit direction there.
function measured(points) {
  const cum = [0];
  for (let i = 1; i < points.length; i += 1) cum.push(cum[i - 1] + dist(points[i - 1], points[i]));
  const length = cum[cum.length - 1];
  const at = (d) => {
    const x = Math.min(length, Math.max(0, d));
    let i = 1;
    while (i < points.length - 1 && cum[i] < x) i += 1;
    const a = points[i - 1];
    const b = points[i];
    const span = cum[i] - cum[i - 1];
    const t = span > 0 ? (x - cum[i - 1]) / span : 0;
    const east = (b.lon - a.lon) * M_PER_DEG_LAT * Math.cos(a.lat * RAD);
    const north = (b.lat - a.lat) * M_PER_DEG_LAT;
    const n = Math.hypot(east, north) || 1;
    return { lat: a.lat + t * (b.lat - a.lat), lon: a.lon + t * (b.lon - a.lon), east: east / n, north: north / n };
  };
  return { points, cum, length, at };
}

async function roadLine(origin, from, to) {
  const url = `${origin}/osrm/route/v1/driving/${from.lon},${from.lat};${to.lon},${to.lat}?overview=full&geometries=geojson`;
  const answer = await (await fetch(url)).json();
  if (answer.code !== 'Ok') throw new Error(`route: ${answer.code} ${answer.message ?? ''}`);
  return answer.routes[0].geometry.coordinates.map(([lon, lat]) => ({ lat, lon }));
}

function join(...lines) {
  const out = [];
  for (const line of lines) {
    for (const p of line) {
      const last = out[out.length - 1];
      if (!last || dist(last, p) > 0.05) out.push(p);
    }
  }
  return out;
}

// Where along the path the truck halts and for how long: { at (metres), seconds, stop?, halt? }.
// Between halts it accelerates and brakes as a truck does; fixes once a second.
function drive(path, halts, { startMs, cruiseFor }) {
  const samples = [];
  let d = 0;
  let v = 0;
  let t = 0;
  const step = 0.1;
  const emitEvery = 1;
  let nextEmit = 0;
  const emit = (extra) => {
    const p = path.at(d);
    samples.push({ time: startMs + Math.round(t * 1000), lat: p.lat, lon: p.lon, speed: v, heading: (Math.atan2(p.east, p.north) / RAD + 360) % 360, ...extra });
  };
  for (const halt of [...halts, { at: path.length, seconds: 3 }]) {
    while (d < halt.at - 0.05) {
      const left = halt.at - d;
      const vmax = cruiseFor(d);
      const brake = Math.sqrt(2 * DRIVE.decelMps2 * Math.max(0, left));
      const target = Math.min(vmax, brake);
      v = v < target ? Math.min(target, v + DRIVE.accelMps2 * step) : Math.max(target, v - DRIVE.decelMps2 * 2 * step);
      if (v < 0.3 && left > 0.5) v = 0.3;
      d = Math.min(halt.at, d + v * step);
      t += step;
      if (t >= nextEmit) {
        emit({});
        nextEmit += emitEvery;
      }
    }
    v = 0;
    const until = t + halt.seconds;
    while (t < until) {
      t += step;
      if (t >= nextEmit) {
        emit(halt.stop ? { stop: halt.stop } : halt.halt ? { halt: true } : {});
        nextEmit += emitEvery;
      }
    }
  }
  return samples;
}

// The receiver: the true track plus drift, jitter and reflection episodes.
function receive(samples, seed) {
  const r = rng(seed * 7919 + 1);
  const k = Math.exp(-1 / NOISE.driftTauS);
  const kick = NOISE.driftSigmaM * Math.sqrt(1 - k * k);
  let drift = { e: r.gauss() * NOISE.driftSigmaM, n: r.gauss() * NOISE.driftSigmaM };
  let episode = null; // { left, e, n }
  return samples.map((s) => {
    drift = { e: drift.e * k + kick * r.gauss(), n: drift.n * k + kick * r.gauss() };
    if (!episode && r.uniform() < NOISE.multipathPerS) {
      const m = r.between(NOISE.multipathM);
      const a = r.uniform() * 2 * Math.PI;
      episode = { left: Math.round(r.between(NOISE.multipathS)), e: m * Math.sin(a), n: m * Math.cos(a) };
    }
    let e = drift.e + NOISE.whiteSigmaM * r.gauss();
    let n = drift.n + NOISE.whiteSigmaM * r.gauss();
    if (episode) {
      e += episode.e;
      n += episode.n;
      episode.left -= 1;
      if (episode.left <= 0) episode = null;
    }
    const p = offset(s, e, n);
    const { time, lat: tlat, lon: tlon, speed, heading, ...truth } = s;
    return {
      t: new Date(time).toISOString(),
      lat: Number(p.lat.toFixed(7)),
      lon: Number(p.lon.toFixed(7)),
      speed: Number(Math.max(0, speed + (speed > 0 ? NOISE.speedSigmaMps * r.gauss() : 0)).toFixed(2)),
      heading: Number(heading.toFixed(1)),
      accuracy: 5,
      tlat: Number(tlat.toFixed(7)),
      tlon: Number(tlon.toFixed(7)),
      ...truth,
    };
  });
}

// One street's scenario: { name, home, houses: [{ key, address, lat, lon, curb }], fixes }.
// `origin` is a tovrik-server with the demo region (its routing API draws the roads).
export async function buildStreetScenario(origin, street, { home, maxHouses = Infinity, startMs = Date.parse('2026-03-02T07:00:00.000Z') } = {}) {
  const r = rng(street.seed);
  const streetLine = measured(await roadLine(origin, street.a, street.b));

  // Houses along the street, alternating sides where they can: a house must be plainly nearer its
  // own street than any other road, as a real address is. The first one that can stand far back
  // gets the long driveway.
  const roads = roadSegments();
  const onStreet = ([a, b]) => [a, b].every((p) => streetLine.points.some((q, i) => i > 0 && segmentMeters(p, [streetLine.points[i - 1], q]) < 3));
  const others = roads.filter((seg) => !onStreet(seg));
  const clearance = (p) => Math.min(...others.map((seg) => segmentMeters(p, seg)));
  // Where along the street a point is nearest it (its curb, seen from the house).
  const nearestAlong = (p) => {
    let best = null;
    for (let d = 0; d <= streetLine.length; d += 2) {
      const q = streetLine.at(d);
      const gap = dist(p, q);
      if (best === null || gap < best.gap) best = { d, gap };
    }
    return best?.d ?? null;
  };
  const place = (c, side, setback) => offset(c, side * c.north * setback, -side * c.east * setback);
  const houses = [];
  let along = 25 + r.between(DRIVE.houseGapM) / 2;
  let driveway = false;
  let side = 1; // right of travel first
  while (along < streetLine.length - 25 && houses.length < maxHouses) {
    const c = streetLine.at(along);
    const wantsDriveway = !driveway && houses.length >= 6;
    const setback = wantsDriveway ? DRIVE.drivewayM : r.between(DRIVE.setbackM);
    const fits = (p) => clearance(p) > setback + 4 && nearestAlong(p) !== null && Math.abs(nearestAlong(p) - along) < 8;
    const pick = [side, -side].find((s) => fits(place(c, s, setback)));
    if (pick !== undefined) {
      const p = place(c, pick, setback);
      houses.push({ along, curb: { lat: c.lat, lon: c.lon }, lat: Number(p.lat.toFixed(7)), lon: Number(p.lon.toFixed(7)), driveway: wantsDriveway });
      if (wantsDriveway) driveway = true;
      side = -pick;
      along += r.between(DRIVE.houseGapM);
    } else {
      along += wantsDriveway ? 5 : r.between(DRIVE.houseGapM);
    }
  }
  const prefix = street.name.replace(/[^a-z]/g, '').slice(0, 3).toUpperCase();
  houses.forEach((h, i) => {
    h.key = `${prefix}${String(i + 1).padStart(2, '0')}`;
    h.address = `${h.key} ${street.name}${h.driveway ? ' (driveway)' : ''}`;
  });

  // The drive: yard -> far end, the street backwards (drive-by), then served forwards, then home.
  const toFar = await roadLine(origin, home, street.b);
  const back = await roadLine(origin, street.b, street.a);
  const served = streetLine.points;
  const homeward = await roadLine(origin, street.b, home);
  const path = measured(join(toFar, back, served, homeward));
  const servedStart = measured(join(toFar, back)).length;
  const servedEnd = servedStart + streetLine.length;
  const backPath = measured(back);
  const backStart = measured(toFar).length;

  const halts = [];
  // Two halts on the drive-by, each beside a house served later.
  for (const h of [houses[Math.floor(houses.length / 4)], houses[Math.floor((3 * houses.length) / 4)]]) {
    let best = null;
    for (let d = 0; d <= backPath.length; d += 1) {
      const gap = dist(backPath.at(d), h.curb);
      if (best === null || gap < best.gap) best = { d, gap };
    }
    if (best.gap < 15) halts.push({ at: backStart + best.d, seconds: r.between(DRIVE.haltS), halt: true });
  }
  for (const h of houses) {
    const at = servedStart + h.along + r.between([-DRIVE.stopSpreadM, DRIVE.stopSpreadM]);
    halts.push({ at, seconds: Math.round(r.between(DRIVE.dwellS)), stop: h.key });
  }
  halts.sort((x, y) => x.at - y.at);
  const samples = drive(path, halts, {
    startMs,
    cruiseFor: (d) => (d >= servedStart - 20 && d <= servedEnd + 20 ? DRIVE.streetMps : DRIVE.cruiseMps),
  });
  return {
    name: street.name,
    home,
    houses: houses.map(({ key, address, lat, lon, curb }) => ({ key, address, lat, lon, curb })),
    fixes: receive(samples, street.seed),
  };
}
