// The route session's life on plain values: claim and resume, the stale and idle guards, the
// aggregates of uploaded fixes, the row sent, and tab leadership. Times are local, so the cases
// are built from local clock readings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addUploadedFix,
  autoClosedRecord,
  canResumeSession,
  claimOutcome,
  closedRecord,
  isSessionIdle,
  newSessionRecord,
  parseStoredSession,
  sessionRowFrom,
  staleSessionVerdict,
} from '../../web/shared/route-session.js';

const at = (day, hour, minute = 0) => new Date(2026, 11, day, hour, minute).getTime();
const identity = { driver_id: 'driver-a', truck_id: 'truck-1', route_number: 12 };
const session = (startMs, extra = {}) => ({ ...newSessionRecord({ id: 'sess-1', identity, now: startMs, totalStopsPlanned: 9 }), ...extra });

test('resume: same truck, route and kind, same day, within 6 h; the driver is not compared', () => {
  const s = session(at(15, 8));
  const want = { truckId: 'truck-1', routeNumber: 12, sessionType: 'normal' };
  const cases = [
    ['10:00 same day', { ...want, now: at(15, 10) }, s, true],
    ['other driver', { ...want, now: at(15, 10) }, { ...s, driver_id: 'driver-b' }, true],
    ['13:59', { ...want, now: at(15, 13, 59) }, s, true],
    ['14:00 (6 h)', { ...want, now: at(15, 14) }, s, false],
    ['next morning', { ...want, now: at(16, 7) }, s, false],
    ['other truck', { ...want, truckId: 'truck-2', now: at(15, 10) }, s, false],
    ['other route', { ...want, routeNumber: 13, now: at(15, 10) }, s, false],
    ['capture run', { ...want, sessionType: 'order_capture', now: at(15, 10) }, s, false],
    ['type missing counts as normal', { ...want, now: at(15, 10) }, { ...s, session_type: undefined }, true],
    ['ended', { ...want, now: at(15, 10) }, { ...s, ended_at: '2026-12-15T09:00:00.000Z', end_reason: 'completed' }, false],
    ['nothing stored', { ...want, now: at(15, 10) }, null, false],
  ];
  for (const [name, args, record, expected] of cases) assert.equal(canResumeSession(record, args), expected, name);
});

test('stale guard at page start: crossed day or idle is auto-closed at last activity, too old is abandoned', () => {
  const lastFix = new Date(at(15, 16, 30)).toISOString();
  const cases = [
    ['same day, fresh', session(at(15, 8), { last_activity_at: new Date(at(15, 9)).toISOString() }), at(15, 10), null],
    ['next morning', session(at(15, 8), { last_activity_at: lastFix }), at(16, 7), 'auto_closed'],
    ['started 7 h ago, last fix 1 h ago', session(at(15, 8), { last_activity_at: new Date(at(15, 14)).toISOString() }), at(15, 15), 'abandoned'],
    ['no fix for 5 h', session(at(15, 6), { last_activity_at: new Date(at(15, 6, 30)).toISOString() }), at(15, 11, 30), 'auto_closed'],
  ];
  for (const [name, record, now, action] of cases) assert.equal(staleSessionVerdict(record, now)?.action ?? null, action, name);
  const closed = autoClosedRecord(session(at(15, 8), { last_activity_at: lastFix }));
  assert.equal(closed.ended_at, lastFix);
  assert.equal(closed.end_reason, 'auto_closed');
  assert.equal(autoClosedRecord({ ...closed }), null, 'an ended session is never touched');
  assert.equal(autoClosedRecord(session(at(15, 8), { last_activity_at: null })).ended_at, new Date(at(15, 8)).toISOString());
});

test('idle watchdog: 5 h without a fix', () => {
  const s = session(at(15, 8), { last_activity_at: new Date(at(15, 9)).toISOString() });
  assert.equal(isSessionIdle(s, at(15, 13, 59)), false);
  assert.equal(isSessionIdle(s, at(15, 14)), true);
  assert.equal(isSessionIdle(closedRecord(s, 'completed', at(15, 10)), at(15, 20)), false);
});

test('uploaded fixes count, add their steps, and a 6 km jump adds nothing', () => {
  const s = session(at(15, 8));
  addUploadedFix(s, { stepMeters: NaN, now: at(15, 8, 1) });
  addUploadedFix(s, { stepMeters: 120.4, now: at(15, 8, 2) });
  addUploadedFix(s, { stepMeters: 6000, now: at(15, 9) });
  addUploadedFix(s, { stepMeters: 80.3, now: at(15, 9, 1) });
  assert.equal(s.gps_fix_count, 4);
  assert.ok(Math.abs(s.distance_meters - 200.7) < 1e-9);
  assert.equal(s.last_activity_at, new Date(at(15, 9, 1)).toISOString());
  const row = sessionRowFrom(s);
  assert.equal(row.distance_meters, 201);
  assert.equal('last_activity_at' in row, false);
  assert.deepEqual(
    Object.keys(row),
    ['id', 'driver_id', 'truck_id', 'route_number', 'is_simulation', 'session_type', 'started_at', 'ended_at', 'end_reason',
      'total_stops_planned', 'stops_serviced', 'stops_skipped', 'total_extra_gallons', 'distance_meters', 'gps_fix_count', 'notes'],
  );
  assert.equal(row.total_stops_planned, 9);
  const sparse = sessionRowFrom({ id: 'x', started_at: 't', is_simulation: 'yes' });
  assert.deepEqual([sparse.is_simulation, sparse.session_type, sparse.ended_at, sparse.gps_fix_count, sparse.notes], [true, 'normal', null, 0, '']);
});

test('tab claims: only the claimed session keeps recording', () => {
  assert.deepEqual(claimOutcome({ ownSessionId: 'a', claimedSessionId: 'a' }), { leader: true, dropOwn: false });
  assert.deepEqual(claimOutcome({ ownSessionId: 'a', claimedSessionId: 'b' }), { leader: false, dropOwn: true });
  assert.deepEqual(claimOutcome({ ownSessionId: null, claimedSessionId: 'b' }), { leader: false, dropOwn: false });
});

test('stored mirror: unreadable text is nothing stored', () => {
  assert.equal(parseStoredSession('{oops'), null);
  assert.equal(parseStoredSession('null'), null);
  assert.equal(parseStoredSession(null), null);
  assert.equal(parseStoredSession('{"id":"s"}').id, 's');
});
