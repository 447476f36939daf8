// The geofence: radius from density and road-snap signals, bias, limits; the arrival rule over a
// display list with its memory; the drawn circle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ARRIVAL_RADIUS,
  arrivalBreakdownText,
  arrivalButtonText,
  circleAsPolygon,
  computeArrivalContexts,
  computeBaseArrivalRadiusMeters,
  distanceToLineMeters,
  evaluateArrivalHysteresis,
  getArrivalRadiusMeters,
  neighborMedianDistance,
  parseStoredRadiusBias,
  radiusForContext,
} from '../../web/shared/arrival.js';
import { buildDisplayList, findArrivedCustomerStop, findArrivedReturnHome } from '../../web/shared/any-order-nav.js';
import { haversineMeters } from '../../web/shared/gps-recording.js';

const LAT = 43.73;
const LON = 7.42;
const M_LAT = 111195; // metres per degree of latitude on the 6371 km sphere
const north = (m) => LAT + m / M_LAT;
const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;

test('base radius from density and road-snap signals, limits and bias', () => {
  const cases = [
    // median, snap, base
    [60, null, 46],
    [60, 50, 126],
    [null, null, 100],
    [0, null, 100], // no usable density signal
    [null, 9, 100], // snap gap of 9 m is GPS noise
    [null, 10, 100],
    [null, 11, 117.6],
    [10, null, 28.5],
    [1, null, 25.35],
    [2000, null, 300], // cut to the maximum
    [null, 500, 300],
    [NaN, Infinity, 100],
  ];
  for (const [median, snap, base] of cases) {
    assert.ok(near(computeBaseArrivalRadiusMeters(median, snap), base), `median ${median} snap ${snap}`);
  }
  const bias = [
    [{ baseRadius: 100 }, 2.0, 200],
    [{ baseRadius: 250 }, 2.0, 300],
    [{ baseRadius: 30 }, 0.5, 25],
    [{ baseRadius: 100 }, 0.5, 50],
    [{ baseRadius: 100 }, 9, 200], // bias clamped first
    [{ baseRadius: 100 }, NaN, 100],
    [{ neighborMedianDistance: 60, roadSnapDistance: 50 }, 1, 126], // base computed when absent
  ];
  for (const [context, b, want] of bias) assert.ok(near(getArrivalRadiusMeters(context, b), want), JSON.stringify([context, b]));
  assert.equal(radiusForContext(null, 2), 200, 'a stop without a context: the default base');
  assert.equal(radiusForContext(undefined, 0.1), 50);
});

test('stored bias text: missing, out of range and not a number', () => {
  const cases = [[null, 1], ['7', 2], ['abc', 1], ['0.1', 0.5], ['1.35', 1.35], ['', 1], ['Infinity', 1]];
  for (const [text, want] of cases) assert.equal(parseStoredRadiusBias(text), want, String(text));
});

test('neighbour median: three nearest siblings, home and same-spot stops left out', () => {
  const at = (id, m, extra = {}) => ({ id, lat: north(m), lon: LON, ...extra });
  const stop = at('a', 0);
  const records = [at('h', 5000, { isHome: true }), stop, at('b', 40), at('c', 60), at('d', -200), at('e', 900), at('same', 0)];
  assert.ok(near(neighborMedianDistance(stop, records, haversineMeters), 60, 0.01));
  assert.ok(near(neighborMedianDistance(stop, [stop, at('b', 40), at('c', -60)], haversineMeters), 50, 0.01), 'even count: mean of the middle two');
  assert.equal(neighborMedianDistance(stop, [records[0], stop], haversineMeters), null, 'no siblings');
  assert.equal(neighborMedianDistance(stop, [stop, at('same', 0)], haversineMeters), null, 'only same-spot siblings');

  const line = [[LON - 0.01, north(50)], [LON + 0.01, north(50)]]; // an east-west road 50 m north of a
  const contexts = computeArrivalContexts([records[0], stop, at('b', 40), at('c', 60), at('d', -200)], { line, distanceFn: haversineMeters });
  const a = contexts.get('a');
  assert.ok(near(a.roadSnapDistance, 50, 0.5), `snap ${a.roadSnapDistance}`);
  assert.ok(near(a.neighborMedianDistance, 60, 0.01));
  assert.ok(near(a.baseRadius, 25 + 0.35 * a.neighborMedianDistance + 1.6 * a.roadSnapDistance, 1e-9));
  assert.ok(contexts.has('h'), 'home gets a context for the return-home circle');
  const noLine = computeArrivalContexts([stop, at('b', 40)], { distanceFn: haversineMeters });
  assert.equal(noLine.get('a').roadSnapDistance, null);
  assert.equal(computeArrivalContexts([], { distanceFn: haversineMeters }).size, 0);
  assert.equal(distanceToLineMeters(LAT, LON, [[LON, LAT]]), null, 'a one-point line');
});

test('all contexts at once give every stop the same neighbour median as measuring each pair', () => {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const stop = (id, lat, lon, extra = {}) => ({ id, lat, lon, ...extra });
  const grid = Array.from({ length: 301 }, (_, i) => stop(`g${i}`, 43.72 + Math.floor(i / 20) * 0.0012, 7.4 + (i % 20) * 0.0016, { isHome: i === 0 }));
  const scattered = Array.from({ length: 400 }, (_, i) => {
    const cluster = i % 4;
    return stop(`r${i % 390}`, LAT + cluster * 0.01 + random() * 0.004, LON + random() * 0.006); // ten ids twice
  });
  scattered.push({ ...scattered[5], id: 'same-spot' }, stop('no-lat', null, LON), stop('nan', NaN, LON), null, stop('home', LAT, LON, { isHome: true }), stop('home2', LAT + 0.001, LON, { isHome: true }));
  const cases = {
    grid,
    scattered,
    'one street of one latitude': Array.from({ length: 50 }, (_, i) => stop(`s${i}`, LAT, LON + i * 0.0007)),
    'near the pole and across the date line': [stop('a', 89.99, 179.999), stop('b', 89.99, -179.999), stop('c', 89.995, 0), stop('d', 89.98, 90), stop('e', -10, 179.9999), stop('f', -10.0001, -179.9999)],
    'a few stops': [stop('h', LAT, LON, { isHome: true }), stop('a', north(10), LON), stop('b', north(10), LON), stop('c', north(-30), LON)],
    'an id given twice': [stop('x', LAT, LON), stop('x', north(5), LON), stop('y', north(40), LON), stop('z', north(-50), LON)],
    'home and one stop': [stop('h', LAT, LON, { isHome: true }), stop('a', north(10), LON)],
    'one stop': [stop('a', LAT, LON)],
  };
  for (const [name, records] of Object.entries(cases)) {
    const contexts = computeArrivalContexts(records, { distanceFn: haversineMeters });
    // An id given twice keeps the context of its last record.
    const last = new Map(records.filter(Boolean).map((r) => [r.id, r]));
    for (const record of last.values()) {
      assert.equal(contexts.get(record.id)?.neighborMedianDistance, neighborMedianDistance(record, records, haversineMeters), `${name}: ${record.id}`);
    }
  }
});

test('hysteresis: outside, inside and shrinking, inside and growing, bad radius', () => {
  const cases = [
    [[120, 100, null], { arrived: false, nextPreviousDistanceMeters: 120 }],
    [[90, 100, null], { arrived: true, nextPreviousDistanceMeters: 90 }],
    [[90, 100, 95], { arrived: true, nextPreviousDistanceMeters: 90 }],
    [[90, 100, 89], { arrived: false, nextPreviousDistanceMeters: 90 }], // no slack in the module's own test
    [[90, 0, null], { arrived: false, nextPreviousDistanceMeters: null }],
    [[NaN, 100, 10], { arrived: false, nextPreviousDistanceMeters: null }],
  ];
  for (const [args, want] of cases) assert.deepEqual(evaluateArrivalHysteresis(...args), want, JSON.stringify(args));
  assert.equal(evaluateArrivalHysteresis(90, 100, 86, 5).arrived, true, 'jitter within the slack');
});

// A straight street north from home with stops every 100 m; a fixed 40 m circle.
function street(n = 5) {
  const records = [{ id: 'home', lat: LAT, lon: LON, isHome: true }];
  for (let i = 1; i <= n; i += 1) records.push({ id: `s${i}`, lat: north(i * 100), lon: LON });
  return buildDisplayList(records);
}

function scanner(list, serviced = new Set(), radius = 40) {
  const memory = new Map();
  const args = (m) => ({
    lat: north(m), lon: LON, displayList: list, servicedIds: serviced,
    radiusFn: () => radius, distanceFn: haversineMeters, prevById: memory,
  });
  return { memory, at: (m) => findArrivedCustomerStop(args(m)), home: (m) => findArrivedReturnHome(args(m)) };
}

test('arrival rule: entering fires, leaving does not, jitter does not block', () => {
  const list = street();
  const approach = scanner(list);
  assert.equal(approach.at(150), null, 'between stops, outside both circles');
  assert.equal(approach.at(170)?.id, 's2', 'entering s2 while approaching');

  // Start just past s3 and drive away from it inside its circle: the first fix inside fires.
  const away = scanner(list);
  assert.equal(away.at(305)?.id, 's3', 'the first fix already inside fires at once');
  away.memory.clear();
  away.at(310);
  assert.equal(away.at(320), null, 'distance growing by 10 m per scan');
  assert.equal(away.at(332), null);

  const jitter = scanner(list);
  assert.equal(jitter.at(355), null, 'outside s4 (45 m)');
  assert.equal(jitter.at(365)?.id, 's4', '35 m after 45 m');
  const wobble = scanner(list);
  wobble.memory.set('s4', 30);
  assert.equal(wobble.at(366)?.id, 's4', '34 m after 30 m: within the 5 m slack');
  wobble.memory.set('s4', 28);
  assert.equal(wobble.at(366), null, '34 m after 28 m: growing beyond the slack');
});

test('arrival rule: serviced stops, the nearer of two, any stop not only the target', () => {
  const list = street();
  const two = scanner(list, new Set(), 80);
  const hit = two.at(240); // 40 m from s2, 60 m from s3
  assert.equal(hit.id, 's2');
  assert.equal(hit.index, 1);
  assert.ok(near(hit.distanceM, 40, 0.01));
  assert.ok(two.memory.has('s3') && two.memory.has('s5'), 'every scanned stop remembered');

  const done = scanner(list, new Set(['s2']), 80);
  assert.equal(done.at(240)?.id, 's3', 's2 serviced: the next circle holding the truck');
  assert.equal(done.memory.has('s2'), false, 'serviced stops are not measured');

  const tie = buildDisplayList([{ id: 'h', lat: LAT, lon: LON, isHome: true },
    { id: 'x', lat: north(100), lon: LON }, { id: 'y', lat: north(100), lon: LON }]);
  assert.equal(scanner(tie).at(100).id, 'x', 'exact tie: the earlier entry');

  const odd = [
    { id: 'nocoords', lat: null, lon: LON },
    { lat: north(100), lon: LON }, // no identity
    { id: 'ok', lat: north(100), lon: LON },
  ];
  assert.equal(scanner(odd).at(100).id, 'ok');
  assert.equal(findArrivedCustomerStop({ lat: north(100), lon: LON, displayList: odd, servicedIds: new Set(),
    radiusFn: () => 'wide', distanceFn: haversineMeters, prevById: new Map() }), null, 'a radius that is not a number never arrives');
  assert.equal(findArrivedCustomerStop({ lat: NaN, lon: LON, displayList: odd, radiusFn: () => 40, distanceFn: haversineMeters }), null);
});

test('return home fires only once every customer stop is serviced', () => {
  const list = street(2);
  const open = scanner(list, new Set(['s1']));
  assert.equal(open.home(0), null, 'passing home with s2 open');
  const all = scanner(list, new Set(['s1', 's2']));
  assert.equal(all.home(60), null, 'outside home');
  const hit = all.home(20);
  assert.equal(hit.index, 2);
  assert.equal(hit.stop.isReturnHome, true);
  assert.ok(all.memory.has('__return_home__'));
  assert.equal(scanner([{ id: 's1', lat: north(100), lon: LON }], new Set(['s1'])).home(100), null, 'no return-home entry');
});

test('circle: 65 points, first repeated, radius in both axes', () => {
  const f = circleAsPolygon(LAT, LON, 100);
  const ring = f.geometry.coordinates[0];
  assert.equal(ring.length, 65);
  assert.deepEqual(ring[0], ring[64].map((v, i) => (near(v, ring[0][i], 1e-12) ? ring[0][i] : v)));
  assert.ok(near(haversineMeters(LAT, LON, ring[16][1], ring[16][0]), 100, 1), 'north point about 100 m away');
  assert.ok(near(haversineMeters(LAT, LON, ring[0][1], ring[0][0]), 100, 1), 'east point about 100 m away');
  assert.equal(circleAsPolygon(LAT, LON, 0), null);
  assert.equal(circleAsPolygon(NaN, LON, 50), null);
});

test('button and sheet texts', () => {
  assert.equal(arrivalButtonText(46.4), 'Arrive 46m');
  assert.equal(arrivalButtonText(null), 'Arrive --');
  assert.equal(arrivalBreakdownText({ baseRadius: 126, neighborMedianDistance: 60, roadSnapDistance: 50 }, 1.25, 157.5),
    'Auto 126m × 1.25× = 158m (density 60m, off-road 50m)');
  assert.equal(arrivalBreakdownText({ baseRadius: 100, neighborMedianDistance: null, roadSnapDistance: 4 }, 1, 100), 'Auto 100m × 1.00× = 100m');
  assert.equal(arrivalBreakdownText(null, 0.5, null), 'Bias 0.50×');
  assert.equal(ARRIVAL_RADIUS.MAX_M, 300);
});
