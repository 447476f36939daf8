import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  currentLegIndex, planLiveUpdate, planAfterOfflineFailure, routeFromLocalResult,
} from '../../web/shared/route-plan.js';
import { buildOsrmRoutePath, fetchOsrmRoute } from '../../web/shared/osrm-route.js';

const berlin = JSON.parse(fs.readFileSync(new URL('../fixtures/osrm/berlin-three-stops-geojson.json', import.meta.url)));
const full = berlin.routes[0]; // two legs: a display list of two entries (one stop, then home)


describe('which route to navigate by', () => {
  test('the current leg', () => {
    const cases = [
      [{ routeData: full, displayListLength: 2, started: true, cursor: 1 }, 1],
      [{ routeData: full, displayListLength: 2, started: true, cursor: 7 }, 1],
      [{ routeData: full, displayListLength: 6, started: true, cursor: 3 }, 0], // trimmed
      [{ routeData: full, displayListLength: 2, started: false, cursor: 1 }, 1],
      [{ routeData: full, displayListLength: 2, started: false, cursor: -3 }, 0],
      [{ routeData: null, displayListLength: 2, started: true, cursor: 1 }, 0],
    ];
    for (const [input, want] of cases) assert.equal(currentLegIndex(input), want, JSON.stringify({ ...input, routeData: 0 }));
  });

  test('live re-plan: keep, reuse, local first, fetch; a reroute never reuses the line it left', () => {
    const base = { routeData: full, displayListLength: 2, remainingCount: 1, targetId: '1', offOrder: false };
    const cases = [
      [{}, 'reuse'],
      [{ localActive: true }, 'keep-local'],
      [{ force: true }, 'fetch'],
      [{ force: true, canRouteLocally: true }, 'fetch'],
      [{ offOrder: true }, 'fetch'],
      [{ offOrder: true, canRouteLocally: true }, 'try-local'],
      [{ offOrder: true, localActive: true, canRouteLocally: true }, 'try-local'],
      [{ routeData: null, canRouteLocally: true }, 'try-local'],
      [{ routeData: { ...full, _liveRemainingCount: 3, _liveTargetId: '5' }, displayListLength: 6, remainingCount: 3, targetId: '7' }, 'fetch'],
    ];
    for (const [change, want] of cases) assert.equal(planLiveUpdate({ ...base, ...change }), want, JSON.stringify(Object.keys(change)));
  });

  test('after an offline failure: local engine once, the session copy when it fits, else the straight line', () => {
    const copy = { ...full, _liveRemainingCount: 3, _liveTargetId: '5' };
    const base = { sessionCopy: copy, displayListLength: 6, remainingCount: 3, targetId: '5', offOrder: false };
    const cases = [
      [{ canRouteLocally: true }, 'local'],
      [{ canRouteLocally: true, localTried: true }, 'session-copy'],
      [{ canRouteLocally: true, localActive: true }, 'session-copy'],
      [{}, 'session-copy'],
      [{ targetId: '7' }, 'fallback'],
      [{ offOrder: true }, 'fallback'],
      [{ sessionCopy: null }, 'fallback'],
    ];
    for (const [change, want] of cases) assert.equal(planAfterOfflineFailure({ ...base, ...change }), want, JSON.stringify(change));
  });

  test('a local engine answer: its route, else the flat fields', () => {
    const route = { distance: 5, legs: [{ steps: [] }], geometry: { coordinates: [[1, 2], [3, 4]] } };
    assert.equal(routeFromLocalResult({ route, distance_m: 9 }), route);
    assert.deepEqual(routeFromLocalResult({ distance_m: 120, duration_s: 30, geometry: route.geometry }),
      { distance: 120, duration: 30, geometry: route.geometry, legs: [] });
    assert.equal(routeFromLocalResult(null), null);
  });
});

describe('live OSRM requests', () => {
  const points = [{ lat: 52.517037, lon: 13.38886 }, { lat: 52.529407, lon: 13.397634 }, { lat: 52.523219, lon: 13.428555 }];
  const QUERY = 'overview=full&geometries=geojson&steps=true&annotations=true&continue_straight=true';

  test('the exact query, with the bearings cone only when a heading is known', () => {
    const coords = '13.38886,52.517037;13.397634,52.529407;13.428555,52.523219';
    assert.equal(buildOsrmRoutePath(points), `/route/v1/driving/${coords}?${QUERY}`);
    assert.equal(buildOsrmRoutePath(points, null), `/route/v1/driving/${coords}?${QUERY}`);
    assert.equal(buildOsrmRoutePath(points, 87.6), `/route/v1/driving/${coords}?${QUERY}&bearings=88%2C30%3B%3B`);
    assert.equal(buildOsrmRoutePath(points.slice(0, 2), 359.7), `/route/v1/driving/13.38886,52.517037;13.397634,52.529407?${QUERY}&bearings=0%2C30%3B`);
  });

  test('answers: a route, a routing failure, an offline failure', async () => {
    const seen = [];
    const answering = (body) => async (url) => {
      seen.push(url);
      return { json: async () => (typeof body === 'function' ? body() : body) };
    };
    const ok = await fetchOsrmRoute('http://127.0.0.1:9/osrm/', points, null, answering(berlin));
    assert.equal(ok.route.distance, 4723.9);
    assert.equal(seen[0], `http://127.0.0.1:9/osrm/route/v1/driving/13.38886,52.517037;13.397634,52.529407;13.428555,52.523219?${QUERY}`);
    assert.deepEqual(await fetchOsrmRoute('', points, null, answering({ code: 'NoRoute', message: 'x' })), { failure: 'routing' });
    assert.deepEqual(await fetchOsrmRoute('', points, null, answering({ code: 'Ok', routes: [] })), { failure: 'routing' });
    assert.equal((await fetchOsrmRoute('', points, null, answering(() => { throw new SyntaxError('bad'); }))).failure, 'offline');
    assert.equal((await fetchOsrmRoute('', points, null, async () => { throw new TypeError('Failed to fetch'); })).failure, 'offline');
  });
});
