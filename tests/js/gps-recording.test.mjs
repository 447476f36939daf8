// The GPS trail's decisions: sampling, the speed estimate, the intake filters, location rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildLocationRow,
  effectiveSpeed,
  fixVerdict,
  haversineMeters,
  locationSamplingThresholds,
  newUuid,
  shouldRecordFix,
  shouldUpsertTable,
} from '../../web/shared/gps-recording.js';

const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
// 0.0001 degrees of latitude is about 11.1 m.
const north = (m) => 43.73 + m / 111195;

test('sampling: interval or distance, first fix always, forced always', () => {
  const normal = locationSamplingThresholds(false);
  const capture = locationSamplingThresholds(true);
  assert.deepEqual(normal, { intervalMs: 15000, distanceM: 25 });
  assert.deepEqual(capture, { intervalMs: 5000, distanceM: 10 });
  const base = { lastUploadAt: 100000, lastLat: 43.73, lastLon: 7.42, lon: 7.42 };
  const cases = [
    ['first fix', { lastUploadAt: 0, lastLat: null, lastLon: null, lat: 43.73, now: 100500, ...normal }, true],
    ['standing still 14.9 s', { ...base, lat: 43.73, now: 114900, ...normal }, false],
    ['standing still 15 s', { ...base, lat: 43.73, now: 115000, ...normal }, true],
    ['crawl 30 m in 3 s', { ...base, lat: north(30), now: 103000, ...normal }, true],
    ['20 m in 3 s', { ...base, lat: north(20), now: 103000, ...normal }, false],
    ['capture: 12 m in 2 s', { ...base, lat: north(12), now: 102000, ...capture }, true],
    ['capture: still 5 s', { ...base, lat: 43.73, now: 105000, ...capture }, true],
    ['forced', { ...base, lat: 43.73, now: 100001, ...normal, force: true }, true],
  ];
  for (const [name, args, expected] of cases) assert.equal(shouldRecordFix(args), expected, name);
});

test('haversine: about 111 m per 0.001 degree of latitude', () => {
  assert.ok(Math.abs(haversineMeters(43.73, 7.42, 43.731, 7.42) - 111.2) < 0.2);
  assert.equal(haversineMeters(1, 2, 1, 2), 0);
});

test('speed: the device speed first, else a plausible step between accepted fixes', () => {
  const last = { lat: 43.73, lon: 7.42, time: 1000 };
  const cases = [
    ['device speed', { deviceSpeed: 3.5, lat: 43.73, lon: 7.42, time: 2000, lastAccepted: last }, 3.5],
    ['device zero', { deviceSpeed: 0, lat: north(50), lon: 7.42, time: 2000, lastAccepted: last }, 0],
    ['no last fix', { deviceSpeed: null, lat: 43.73, lon: 7.42, time: 2000, lastAccepted: null }, null],
    ['gap over 30 s', { deviceSpeed: null, lat: north(100), lon: 7.42, time: 32000, lastAccepted: last }, null],
    ['jump over 1500 m', { deviceSpeed: null, lat: north(1600), lon: 7.42, time: 11000, lastAccepted: last }, null],
    ['too soon', { deviceSpeed: null, lat: north(5), lon: 7.42, time: 1100, lastAccepted: last }, null],
  ];
  for (const [name, args, expected] of cases) assert.equal(effectiveSpeed(args), expected, name);
  const derived = effectiveSpeed({ deviceSpeed: -1, lat: north(100), lon: 7.42, time: 11000, lastAccepted: last });
  assert.ok(Math.abs(derived - 10) < 0.05, `derived ${derived}`);
});

test('intake filters: 60 m accuracy is dropped, 500 ms after an accepted fix is rate-limited', () => {
  assert.equal(fixVerdict({ accuracy: 60, time: 5000, lastAcceptedAt: 0 }), 'skip-accuracy');
  assert.equal(fixVerdict({ accuracy: 50, time: 5000, lastAcceptedAt: 4500 }), 'skip-rate');
  assert.equal(fixVerdict({ accuracy: null, time: 5000, lastAcceptedAt: 4000 }), 'accept');
  assert.equal(fixVerdict({ accuracy: 8, time: 5000, lastAcceptedAt: 0 }), 'accept');
});

test('location row: identity, nulls for missing values, recorded time', () => {
  const coords = { lat: 43.73, lon: 7.42, accuracy: 4.5, speed: null, heading: Number.NaN, timestamp: Date.UTC(2026, 11, 15, 9, 0, 0, 250) };
  const row = buildLocationRow({ id: 'fix-1', coords, identity: { driver_id: 'd', truck_id: 't', route_number: '12' }, sessionId: 's' });
  assert.deepEqual(row, {
    id: 'fix-1',
    driver_id: 'd',
    truck_id: 't',
    route_number: 12,
    lat: 43.73,
    lon: 7.42,
    accuracy_m: 4.5,
    speed_mps: null,
    heading_deg: null,
    recorded_at: '2026-12-15T09:00:00.250Z',
    session_id: 's',
  });
  const bare = buildLocationRow({ id: 'x', coords: { lat: 1, lon: 2 }, identity: { route_number: 'abc' }, recordedAt: '2026-01-01T00:00:00.000Z' });
  assert.equal(bare.route_number, null);
  assert.equal(bare.driver_id, null);
  assert.equal(bare.session_id, null);
  assert.equal(bare.recorded_at, '2026-01-01T00:00:00.000Z');
});

test('ids: platform UUID when present, else a version 4 layout from random bytes', () => {
  assert.match(newUuid(), UUID4);
  const fallback = newUuid({ getRandomValues: (bytes) => bytes.fill(0xff) });
  assert.equal(fallback, 'ffffffff-ffff-4fff-bfff-ffffffffffff');
  assert.match(newUuid({}), UUID4);
});

test('upsert tables are sessions and fixes only', () => {
  assert.equal(shouldUpsertTable('map_route_sessions'), true);
  assert.equal(shouldUpsertTable('map_truck_locations'), true);
  assert.equal(shouldUpsertTable('map_waypoint_pickup_events'), false);
});
