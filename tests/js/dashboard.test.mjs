import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildDashboardKpis, compareSortValues, countEndedRuns, countLiveTrucks, countPickupOutcomes, formatKpiNumber, formatOutcomeMix,
  isDashboardSession, isIsoInWindow, lastFixFromLatestLocations, latestSessionByTruck, nextSortState, recentDashboardSessions, sortRows, upcomingRouteDays,
} from '../../web/shared/dashboard.js';
import { formatLiveSpeed, legendLine, liveLocationRows, liveSpeed, truckBadgeLetters } from '../../web/shared/live-trucks.js';

const NOW = Date.parse('2026-06-10T15:00:00.000Z'); // a Wednesday
const ago = (min) => new Date(NOW - min * 60000).toISOString();
const DAY = 24 * 60;

describe('which runs count', () => {
  test('simulations, Capture Order recordings and split parents are left out', () => {
    const cases = [
      [null, false],
      [{ is_simulation: true }, false],
      [{ session_type: 'order_capture' }, false],
      [{ superseded_by_split: true }, false],
      [{ session_type: 'normal', is_simulation: false }, true],
      [{ end_reason: 'split' }, true],
    ];
    for (const [session, kept] of cases) assert.equal(isDashboardSession(session), kept, JSON.stringify(session));
  });

  test('time windows are inclusive; unreadable bounds are ignored', () => {
    const w = { sinceIso: ago(60), untilIso: ago(0) };
    assert.equal(isIsoInWindow(ago(60), w), true);
    assert.equal(isIsoInWindow(ago(0), w), true);
    assert.equal(isIsoInWindow(ago(61), w), false);
    assert.equal(isIsoInWindow(null, w), false);
    assert.equal(isIsoInWindow('soon', w), false);
    assert.equal(isIsoInWindow(ago(5000), { sinceIso: 'garbage' }), true);
  });

  test('live trucks: an 11-minute-old fix, an ended run and a truck without a run', () => {
    const sessions = [
      { truck_id: 'a', started_at: ago(120) },
      { truck_id: 'b', started_at: ago(300), ended_at: null },
      { truck_id: 'b', started_at: ago(60), ended_at: ago(3) },
      { truck_id: 'c', started_at: ago(30) },
    ];
    const latest = latestSessionByTruck(sessions);
    assert.equal(latest.get('b').started_at, ago(60));
    const locations = [
      { truck_id: 'a', recorded_at: ago(2), lat: 43.7, lon: 7.4 },
      { truck_id: 'b', recorded_at: ago(2), lat: 43.7, lon: 7.4 },
      { truck_id: 'c', recorded_at: ago(11), lat: 43.7, lon: 7.4 },
      { truck_id: 'd', recorded_at: ago(1), lat: 43.7, lon: 7.4 },
      { truck_id: 'd', recorded_at: ago(0.5), lat: 43.7, lon: 7.4 },
    ];
    assert.equal(countLiveTrucks(locations, latest, NOW), 2, 'a and d');
    assert.deepEqual(liveLocationRows(locations, latest, { nowMs: NOW }).map((l) => l.truck_id), ['a', 'd', 'd']);
    const withIds = latestSessionByTruck(sessions.map((s, i) => ({ ...s, id: `s${i}` })));
    assert.deepEqual([...lastFixFromLatestLocations(locations.slice(0, 3), withIds)], [['s0', ago(2)], ['s2', ago(2)], ['s3', ago(11)]], 'each truck\'s newest fix goes to its latest run');
  });
});

describe('figures', () => {
  const sessions = [
    { id: 1, truck_id: 'a', started_at: ago(2 * DAY), ended_at: ago(2 * DAY - 300), stops_serviced: 20 },
    { id: 2, truck_id: 'a', started_at: ago(20 * DAY), ended_at: ago(20 * DAY - 300), stops_serviced: 30 },
    { id: 3, truck_id: 'b', started_at: ago(40), stops_serviced: 5 },
    { id: 4, truck_id: 'b', started_at: ago(3 * DAY), ended_at: ago(3 * DAY - 200), stops_serviced: 99, is_simulation: true },
  ];
  const routes = [
    { route_number: 1, name: 'Wed north', weekdays: ['Wed'], is_active: true },
    { route_number: 2, name: '', weekdays: ['Wed', 'Fri'], is_active: true },
    { route_number: 3, name: 'Old', weekdays: ['Wed'], is_active: false },
    { route_number: 4, name: 'Unscheduled', weekdays: [], is_active: true },
  ];

  test('runs, stops, live trucks, outcome mix and routes due today', () => {
    const pickups = [{ pickup_outcome: 'collected' }, { pickup_outcome: null }, { pickup_outcome: '' }, { pickup_outcome: 'nothing_out' }, { pickup_outcome: 'blocked' }];
    const kpis = buildDashboardKpis({ sessions, pickups7d: pickups, liveLocations: [{ truck_id: 'b', recorded_at: ago(1) }], routes, nowMs: NOW });
    assert.deepEqual(
      [kpis.runs7d, kpis.runs30d, kpis.stops7d, kpis.stops7dSource, kpis.stops7dFromSessions, kpis.stops30dFromSessions, kpis.liveTrucks, kpis.routesDueToday],
      [1, 2, 5, 'pickups', 25, 55, 1, 2],
    );
    assert.deepEqual(kpis.pickupOutcomes, { collected: 3, nothingOut: 1, other: 1, total: 5 });
    assert.deepEqual(countPickupOutcomes([]), { collected: 0, nothingOut: 0, other: 0, total: 0 });
    assert.equal(formatOutcomeMix(kpis.pickupOutcomes), '3 / 1');
    assert.equal(formatOutcomeMix(countPickupOutcomes([])), '—');
    assert.match(kpis.caveat, /^Excludes simulations and Capture Order recordings\./);
  });

  test('a failed pickup read falls back to session totals, and with no sessions to nothing', () => {
    const fallback = buildDashboardKpis({ sessions, pickups7dAvailable: false, nowMs: NOW });
    assert.deepEqual([fallback.stops7d, fallback.stops7dSource, fallback.pickupOutcomes], [25, 'sessions', null]);
    const none = buildDashboardKpis({ sessions: [], pickups7dAvailable: false, nowMs: NOW });
    assert.deepEqual([none.stops7d, none.stops7dSource, formatKpiNumber(none.stops7d)], [null, 'unavailable', '—']);
    assert.equal(countEndedRuns(sessions, {}), 2);
  });

  test('upcoming routes: seven days from today, inactive and unscheduled routes left out', () => {
    const rows = upcomingRouteDays(routes, { fromDate: '2026-06-10' });
    assert.deepEqual(rows.map((r) => [r.date, r.weekday, r.route_number, r.name, r.isToday]), [
      ['2026-06-10', 'Wed', 1, 'Wed north', true],
      ['2026-06-10', 'Wed', 2, 'Route 2', true],
      ['2026-06-12', 'Fri', 2, 'Route 2', false],
    ]);
    assert.equal(upcomingRouteDays(routes, { fromDate: '2026-06-11', dayCount: 7 }).filter((r) => r.date === '2026-06-17').length, 2, 'the seventh day');
    assert.equal(upcomingRouteDays(routes, { fromDate: '2026-06-10', dayCount: 1, includeInactive: true }).length, 3);
  });

  test('recent runs: newest first, at most the limit, only dashboard runs', () => {
    assert.deepEqual(recentDashboardSessions(sessions).map((s) => s.id), [3, 1, 2]);
    assert.deepEqual(recentDashboardSessions(sessions, 1).map((s) => s.id), [3]);
  });
});

describe('sorting the tables', () => {
  test('missing values sort last in both directions', () => {
    const rows = [{ d: 30 }, { d: null }, { d: 5 }, { d: 'x' }, { d: 12 }];
    for (const dir of ['asc', 'desc']) {
      const sorted = sortRows(rows, { key: 'd', dir, type: 'number' }).map((r) => r.d);
      assert.ok(sorted.slice(3).every((v) => v === null || v === 'x'), `${dir}: ${sorted}`);
      assert.deepEqual(sorted.slice(0, 3), dir === 'asc' ? [5, 12, 30] : [30, 12, 5]);
    }
    const dates = ['2026-01-02T00:00:00Z', 'never', '2025-12-31T00:00:00Z'];
    assert.deepEqual([...dates].sort((a, b) => compareSortValues(a, b, { type: 'date', dir: 'desc' })), ['2026-01-02T00:00:00Z', '2025-12-31T00:00:00Z', 'never']);
  });

  test('text is natural and case-insensitive; getters and no key', () => {
    const names = ['route 10', 'Route 9', 'route 1', ''];
    assert.deepEqual([...names].sort((a, b) => compareSortValues(a, b, { type: 'text' })), ['route 1', 'Route 9', 'route 10', '']);
    const rows = [{ n: 'b' }, { n: 'a' }];
    assert.deepEqual(sortRows(rows, {}), rows);
    assert.deepEqual(sortRows(rows, { key: 'x', getters: { x: (r) => r.n } }).map((r) => r.n), ['a', 'b']);
  });

  test('a new column starts descending for numbers and dates, ascending for text; the same column flips', () => {
    assert.deepEqual(nextSortState(null, 'started', 'date'), { key: 'started', type: 'date', dir: 'desc' });
    assert.deepEqual(nextSortState({ key: 'started', dir: 'desc' }, 'driver', 'text'), { key: 'driver', type: 'text', dir: 'asc' });
    assert.deepEqual(nextSortState({ key: 'driver', dir: 'asc' }, 'driver', 'text'), { key: 'driver', type: 'text', dir: 'desc' });
  });
});

describe('the live map', () => {
  const fix = (min, lat, speed = null) => ({ truck_id: 'a', lat, lon: 7.42, speed_mps: speed, recorded_at: ago(min) });

  test('speed: reported, else estimated from the previous refresh', () => {
    const dLat150m = 150 / 111195;
    const est = liveSpeed(fix(0, 43.73 + dLat150m), fix(10 / 60, 43.73));
    assert.equal(formatLiveSpeed(est), '34 mph ~');
    assert.equal(est.estimated, true);
    assert.deepEqual(liveSpeed(fix(0, 43.8, 0), fix(1, 43.7)), { mps: 0, estimated: false });
    assert.equal(formatLiveSpeed(liveSpeed(fix(0, 43.8, 0), null)), '0 mph');
    const cases = [
      ['seen 0.4 s before', 0.4 / 60],
      ['seen 120 s before', 2],
      ['seen later', -0.5],
    ];
    for (const [name, minutes] of cases) assert.equal(liveSpeed(fix(0, 43.7301), fix(minutes, 43.73)).mps, null, name);
    assert.equal(liveSpeed(fix(0, 43.8), fix(1, 43.73)).mps, null, '7.8 km in a minute is a jump');
    assert.equal(formatLiveSpeed({ mps: null }), '— mph');
  });

  test('badge letters and the legend line', () => {
    assert.deepEqual(['alpha', ' ', null, 'X'].map(truckBadgeLetters), ['AL', 'T', 'T', 'X']);
    assert.equal(legendLine({ name: 'Alpha', speed: { mps: 15, estimated: true }, age: 2 }), 'Alpha · ~34 mph · 2m');
    assert.equal(legendLine({ name: 'Bravo', speed: { mps: null }, age: 0 }), 'Bravo · — · 0m');
  });
});
