// Any-order navigation: display list and identity, the cursor's next suggestion, the stops handed
// to a router, skips, and saved progress.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PROGRESS_SCHEMA_VERSION,
  buildDisplayList,
  buildProgressPayload,
  computeStopsSkipped,
  indexOfReturnHome,
  indexOfStop,
  isOffConfiguredOrder,
  isReusableRouteResponse,
  isStopServiced,
  listUnservicedStops,
  nextIndexInConfiguredOrder,
  nextNavIndexAfterService,
  parseProgressPayload,
  pickNearestUnserviced,
  remainingStopsForNav,
  restoreProgress,
  shouldResumeProgress,
  stopIdentity,
} from '../../web/shared/any-order-nav.js';
import { haversineMeters } from '../../web/shared/gps-recording.js';

const LAT = 43.73;
const LON = 7.42;
const north = (m) => LAT + m / 111195;
const home = { id: 'home', lat: LAT, lon: LON, isHome: true };
// Stops A..E north of home at 100, 200, ..., 500 m.
const stops = ['A', 'B', 'C', 'D', 'E'].map((id, i) => ({ id, lat: north((i + 1) * 100), lon: LON }));
const list = buildDisplayList([home, ...stops]);
const ids = (entries) => entries.map((e) => (e.isReturnHome ? 'H' : stopIdentity(e)));

test('display list: customer stops in order, then home once; identity falls back', () => {
  assert.deepEqual(ids(list), ['A', 'B', 'C', 'D', 'E', 'H']);
  assert.equal(list[5].id, 'home', 'the return-home entry carries home\'s id');
  assert.equal(home.isReturnHome, undefined, 'the record itself is not changed');
  assert.deepEqual(buildDisplayList([home]), [], 'home alone: nothing to drive');
  assert.deepEqual(ids(buildDisplayList(stops.slice(0, 2))), ['A', 'B'], 'no home: no return-home entry');
  assert.deepEqual(buildDisplayList(null), []);

  const cases = [
    [{ id: 7, waypointId: 'w' }, '7'],
    [{ id: '', waypointId: 'w1' }, 'w1'],
    [{ waypoint_id: 'w2' }, 'w2'],
    [{ name: 'x' }, null],
    [null, null],
  ];
  for (const [entry, want] of cases) assert.equal(stopIdentity(entry), want, JSON.stringify(entry));
  assert.equal(isStopServiced({ name: 'no id' }, new Set(['undefined', 'null'])), false);
  assert.equal(isStopServiced({ id: 7 }, ['7']), true, 'a list of ids works like a set');
  assert.deepEqual(ids(listUnservicedStops(list, new Set(['B', 'D']))), ['A', 'C', 'E']);
  assert.equal(indexOfStop(list, 'C'), 2);
  assert.equal(indexOfStop(list, { id: 'E' }), 4);
  assert.equal(indexOfStop(list, 'Z'), -1);
  assert.equal(indexOfReturnHome(list), 5);
});

test('after a pickup: the nearest remaining stop, then home, then done', () => {
  const at = (m, serviced, just) => nextNavIndexAfterService({
    lat: north(m), lon: LON, displayList: list, servicedIds: new Set(serviced), justServiced: list[indexOfStop(list, just)], distanceFn: haversineMeters,
  });
  const afterC = at(290, [], 'C');
  assert.deepEqual([afterC.reason, afterC.stop.id], ['nearest', 'B']);
  const afterCfromNorth = at(320, [], 'C');
  assert.equal(afterCfromNorth.stop.id, 'D', 'the nearest, not the next in order');
  const caller = new Set(['A']);
  nextNavIndexAfterService({ lat: north(200), lon: LON, displayList: list, servicedIds: caller, justServiced: list[1], distanceFn: haversineMeters });
  assert.deepEqual([...caller], ['A'], 'the caller\'s set is not changed');
  const last = at(500, ['A', 'B', 'C', 'D'], 'E');
  assert.deepEqual([last.reason, last.index, last.stop.isReturnHome], ['return_home', 5, true]);
  const noHome = buildDisplayList(stops.slice(0, 2));
  const done = nextNavIndexAfterService({ lat: LAT, lon: LON, displayList: noHome, servicedIds: new Set(['A']), justServiced: noHome[1], distanceFn: haversineMeters });
  assert.deepEqual([done.reason, done.index, done.stop], ['done', 2, null]);
  assert.equal(pickNearestUnserviced(NaN, LON, list, new Set(), haversineMeters), null);

  assert.equal(nextIndexInConfiguredOrder(list, 0, new Set(['A', 'B', 'C'])), 3, 'without a position: walk past serviced stops');
  assert.equal(nextIndexInConfiguredOrder(list, 2, new Set(['A', 'B', 'C', 'D', 'E'])), 5, 'stops at return-home');
});

test('stops for the router, and whether the cursor left the configured order', () => {
  assert.deepEqual(ids(remainingStopsForNav(list, 2, new Set(['A']))), ['C', 'B', 'D', 'E', 'H']);
  assert.deepEqual(ids(remainingStopsForNav(list, 5, new Set())), ['H'], 'a return-home target alone');
  assert.deepEqual(ids(remainingStopsForNav(list, 99, new Set())), ['H'], 'cursor clamped');
  assert.deepEqual(ids(remainingStopsForNav(list, 'x', new Set())), ['A', 'B', 'C', 'D', 'E', 'H'], 'not a number counts as 0');
  assert.deepEqual(remainingStopsForNav([], 0, new Set()), []);

  assert.equal(isOffConfiguredOrder(list, 0, new Set()), false);
  assert.equal(isOffConfiguredOrder(list, 3, new Set()), true, 'after a jump to D');
  assert.equal(isOffConfiguredOrder(list, 1, new Set(['A'])), false);
  const all = new Set(['A', 'B', 'C', 'D', 'E']);
  assert.equal(isOffConfiguredOrder(list, 5, all), false);
  assert.equal(isOffConfiguredOrder(list, 4, all), true);
});

test('reuse of a held route response', () => {
  const full = { legs: [{}, {}, {}], geometry: { coordinates: [[7, 43], [7.1, 43.1]] } };
  const live = { ...full, legs: [{}, {}], _liveRemainingCount: 2, _liveTargetId: 42 };
  const cases = [
    [[full, 3, 1, 'x'], true, 'full structure survives advances'],
    [[live, 3, 2, '42'], true, 'live response for the same target and count'],
    [[live, 3, 1, '42'], false, 'other count'],
    [[live, 3, 2, '43'], false, 'other target'],
    [[{ ...live, _liveTargetId: undefined }, 3, 2, undefined], false, 'an old cached response has no target'],
    [[{ legs: [], geometry: full.geometry }, 0, 0, null], false, 'no legs'],
    [[{ legs: [{}] }, 1, 0, null], false, 'no geometry'],
    [[{ routes: [full] }, 3, 0, null], true, 'a server answer'],
    [[null, 1, 1, 'a'], false, 'nothing held'],
  ];
  for (const [args, want, why] of cases) assert.equal(isReusableRouteResponse(...args), want, why);
});

test('skipped stops are counted at the end only', () => {
  const cases = [[10, 8, 2], [8, 10, 0], [NaN, 3, 0], [-1, 0, 0], [5, null, 5], [5.4, 2.6, 2]];
  for (const [planned, serviced, want] of cases) assert.equal(computeStopsSkipped(planned, serviced), want, `${planned} ${serviced}`);
});

test('progress: round trip, old schema, other route, bad cursor, age and a finished run', () => {
  const now = Date.parse('2026-03-02T15:00:00.000Z');
  const hoursAgo = (h) => new Date(now - h * 3600e3).toISOString();
  const saved = buildProgressPayload({ routeNumber: 4, currentStopIndex: 2, routeStarted: 1, servicedStopIds: new Set(['A', 7]), savedAt: hoursAgo(1) });
  assert.deepEqual(saved, { schemaVersion: PROGRESS_SCHEMA_VERSION, routeNumber: 4, currentStopIndex: 2, routeStarted: true,
    servicedStopIds: ['A', '7'], savedAt: hoursAgo(1) });
  const back = parseProgressPayload(JSON.parse(JSON.stringify(saved)), 4);
  assert.deepEqual([...back.servicedStopIds], ['A', '7']);
  assert.equal(back.currentStopIndex, 2);
  assert.equal(shouldResumeProgress(back, list, { nowMs: now }), true);

  const v2 = parseProgressPayload({ schemaVersion: 2, routeNumber: 4, currentStopIndex: 3, savedAt: hoursAgo(1) }, 4);
  assert.equal(v2.servicedStopIds.size, 0, 'version 2 restores the cursor with an empty set');
  assert.equal(shouldResumeProgress(v2, list, { nowMs: now }), true);

  const rejected = [
    [{ ...saved, schemaVersion: 1 }, 4],
    [{ ...saved, schemaVersion: 4 }, 4],
    [{ ...saved, routeNumber: 5 }, 4],
    [{ ...saved, currentStopIndex: -1 }, 4],
    [{ ...saved, currentStopIndex: 1.5 }, 4],
    [null, 4],
    ['text', 4],
  ];
  for (const [data, route] of rejected) assert.equal(parseProgressPayload(data, route), null, JSON.stringify(data));

  const old = parseProgressPayload({ ...saved, savedAt: hoursAgo(13) }, 4);
  assert.equal(shouldResumeProgress(old, list, { nowMs: now }), false, '13 h since the last save');
  const noTime = parseProgressPayload({ ...saved, savedAt: undefined }, 4);
  assert.equal(shouldResumeProgress(noTime, list, { nowMs: now }), false, 'no savedAt');
  const finished = parseProgressPayload({ ...saved, servicedStopIds: ['A', 'B', 'C', 'D', 'E'] }, 4);
  assert.equal(shouldResumeProgress(finished, list, { nowMs: now }), false, 'everything serviced: start over');
});

test('restore after a crash between the pickup and the advance', () => {
  const now = Date.parse('2026-03-02T15:00:00.000Z');
  const payload = (cursor, serviced) => parseProgressPayload(buildProgressPayload({
    routeNumber: 4, currentStopIndex: cursor, routeStarted: true, servicedStopIds: serviced, savedAt: new Date(now - 60e3).toISOString(),
  }), 4);
  // D (index 3) confirmed and saved, the advance never ran. With no position: from D's own spot.
  const fromStop = restoreProgress({ parsed: payload(3, ['A', 'C', 'D']), displayList: list, distanceFn: haversineMeters, nowMs: now });
  assert.equal(fromStop.resume, true);
  assert.deepEqual([...fromStop.servicedIds].sort(), ['A', 'C', 'D']);
  assert.equal(list[fromStop.cursor].id, 'E', 'nearest to D');
  const live = restoreProgress({ parsed: payload(3, ['A', 'C', 'D']), displayList: list, position: { lat: north(210), lon: LON }, distanceFn: haversineMeters, nowMs: now });
  assert.equal(list[live.cursor].id, 'B', 'nearest to the live position');
  const plain = restoreProgress({ parsed: payload(2, ['A']), displayList: list, distanceFn: haversineMeters, nowMs: now });
  assert.equal(plain.cursor, 2);
  const clamped = restoreProgress({ parsed: payload(40, []), displayList: list, distanceFn: haversineMeters, nowMs: now });
  assert.equal(clamped.cursor, 5);
  const stale = restoreProgress({ parsed: null, displayList: list, distanceFn: haversineMeters, nowMs: now });
  assert.deepEqual([stale.resume, stale.cursor, stale.servicedIds.size], [false, 0, 0]);
});
