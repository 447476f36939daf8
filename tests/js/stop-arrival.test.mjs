// The stop-aware arrival rule (standing still, at the target's curb or plainly at another's),
// "Not here", and the keypad's held Next.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  STOP_RULE,
  createMotionTracker,
  findStoppedAtStop,
  observeFix,
  parseStoredArrivalRule,
  releaseLeftStops,
} from '../../web/shared/stop-arrival.js';
import { createArrivalDecider, decideArrival, dismissStop, observePosition } from '../../web/shared/arrival-decider.js';
import { buildDisplayList } from '../../web/shared/any-order-nav.js';
import { haversineMeters } from '../../web/shared/gps-recording.js';
import { attachDriverKeypad, DEFAULT_KEYMAP } from '../../web/shared/driver-keypad.js';

const LAT = 43.73;
const LON = 7.42;
const M_LAT = 111195;
const M_LON = M_LAT * Math.cos((LAT * Math.PI) / 180);
// A point `east` and `north` metres from the origin.
const at = (east, north) => ({ lat: LAT + north / M_LAT, lon: LON + east / M_LON });

function noise(seed) {
  let s = seed;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return (s / 4294967296 - 0.5) * 2; // -1 .. 1
  };
}

// Feeds fixes once a second along `track(second)` ({ east, north }); gives the answers.
function feed(tracker, seconds, track, { jitterM = 1, seed = 3, speed = () => null, t0 = 0 } = {}) {
  const r = noise(seed);
  const out = [];
  for (let s = 0; s < seconds; s += 1) {
    const p = track(s);
    const fix = at(p.east + jitterM * r(), p.north + jitterM * r());
    out.push(observeFix(tracker, { ...fix, time: (t0 + s) * 1000, speed: speed(s) }));
  }
  return out;
}

test('motion: a stand is seen after the window, creeping and driving are not, reflections do not move it', () => {
  const standing = feed(createMotionTracker(), 20, () => ({ east: 0, north: 0 }));
  assert.equal(standing[STOP_RULE.WINDOW - 2].still, false, 'not before the window fills');
  assert.ok(standing.slice(STOP_RULE.WINDOW).every((m) => m.still), 'standing with 1 m jitter');
  assert.ok(standing[19].standingS >= 18, 'standing time counts from the window start');
  assert.ok(Math.hypot(...['lat', 'lon'].map((k) => standing[19][k] - at(0, 0)[k])) < 3 / M_LAT);

  for (const mps of [2, 6]) {
    const moving = feed(createMotionTracker(), 30, (s) => ({ east: mps * s, north: 0 }));
    assert.ok(moving.every((m) => !m.still), `${mps} m/s is moving`);
  }

  // A 4 s reflection 30 m off in the middle of a stand.
  const tracker = createMotionTracker();
  const answers = feed(tracker, 30, (s) => (s >= 12 && s < 16 ? { east: 30, north: 0 } : { east: 0, north: 0 }));
  assert.ok(answers.slice(STOP_RULE.WINDOW).every((m) => m.still), 'the stand holds through the reflection');
  assert.ok(answers.slice(12, 16).every((m) => Math.abs((m.lon - LON) * M_LON) < 3), 'and stays where it was');

  // Pulling away ends the stand within a few fixes.
  const away = feed(createMotionTracker(), 30, (s) => ({ east: s < 15 ? 0 : 0.6 * (s - 15) ** 2, north: 0 }));
  assert.equal(away[14].still, true);
  assert.equal(away[20].still, false);

  // A receiver's speed decides when it is given: 3 m/s is moving however tight the fixes.
  const told = feed(createMotionTracker(), 12, () => ({ east: 0, north: 0 }), { speed: () => 3 });
  assert.ok(told.every((m) => !m.still));
});

// A street running east: home, then houses every 30 m, 15 m north of the line; curbs on the line.
function street(count = 5) {
  const records = [{ id: 'home', isHome: true, ...at(-500, 0) }];
  for (let i = 0; i < count; i += 1) records.push({ id: `h${i}`, ...at(30 * i, 15) });
  const list = buildDisplayList(records);
  const curbs = new Map(records.map((r) => [r.id, at((r.lon - LON) * M_LON, 0)]));
  return { list, curbFn: (e) => curbs.get(e.id) };
}

const stoodAt = (east, standingS, north = 0) => ({ still: true, standingS, ...at(east, north) });

test('stop-aware rule: the target at its curb, another only plainly and after a collection-length stand', () => {
  const { list, curbFn } = street();
  const base = { displayList: list, servicedIds: new Set(), radiusFn: () => 40, curbFn, distanceFn: haversineMeters };
  const cases = [
    // name, motion, target index, expected id
    ['moving never arrives', { still: false, standingS: 0, ...at(0, 0) }, 0, null],
    ['target after a short stand', stoodAt(2, STOP_RULE.TARGET_STAND_S), 0, 'h0'],
    ['not before it', stoodAt(2, STOP_RULE.TARGET_STAND_S - 1), 0, null],
    ['target within its radius of the curb', stoodAt(-35, 5), 0, 'h0'],
    ['target beyond it', stoodAt(-45, 5), 0, null],
    ['another plainly here waits out a halt', stoodAt(61, 6), 0, null],
    ['another plainly here after a collection stand', stoodAt(61, STOP_RULE.OTHER_STAND_S), 0, 'h2'],
    ['another near the target is not plainly it', stoodAt(18, 20), 0, 'h0'],
    ['house 15 m off, truck at the curb: measured to the curb', stoodAt(90, 20), 3, 'h3'],
  ];
  for (const [name, motion, targetIndex, want] of cases) {
    const hit = findStoppedAtStop({ ...base, motion, targetIndex });
    assert.equal(hit?.id ?? null, want, name);
  }
  const serviced = findStoppedAtStop({ ...base, servicedIds: new Set(['h0']), motion: stoodAt(0, 30), targetIndex: 0 });
  assert.equal(serviced, null, 'a serviced stop never arrives');
  const blocked = findStoppedAtStop({ ...base, blocked: new Set(['h0']), motion: stoodAt(0, 30), targetIndex: 0 });
  assert.equal(blocked, null, 'nor one dismissed with Not here');
  const afterPickup = { ...base, servicedIds: new Set(['h0']), targetIndex: 1, servedHere: true };
  assert.equal(findStoppedAtStop({ ...afterPickup, motion: stoodAt(5, 30) }), null,
    'after a pickup the next target must be plainly here, not just inside its radius');
  assert.equal(findStoppedAtStop({ ...afterPickup, motion: stoodAt(28, 30) })?.id, 'h1');
});

test('Not here keeps a stop quiet until the truck has left its circle, under either rule', () => {
  const { list, curbFn } = street(2);
  const radiusFn = () => 20; // h1 is outside h0's circle
  for (const rule of ['geofence', 'stop']) {
    const decider = createArrivalDecider(rule);
    const decide = (east, second) => {
      const p = at(east, 0);
      observePosition(decider, { ...p, time: second * 1000 });
      return decideArrival(decider, {
        ...p, displayList: list, servicedIds: new Set(), cursor: 0, radiusFn, curbFn, distanceFn: haversineMeters,
      })?.hit.id ?? null;
    };
    let fired = null;
    let s = 0;
    for (; s < 20 && !fired; s += 1) fired = decide(0, s);
    assert.equal(fired, 'h0', `${rule}: parked at h0`);
    dismissStop(decider, 'h0');
    for (let i = 0; i < 15; i += 1, s += 1) assert.equal(decide(0, s), null, `${rule}: still parked, no popup again`);
    const released = [];
    for (let east = 0; east <= 120; east += 6, s += 1) decide(east, s); // drives off, out of the circle
    releaseLeftStops(decider.blocked, { ...at(120, 0), displayList: list, radiusFn, distanceFn: haversineMeters });
    released.push(...decider.blocked);
    assert.deepEqual(released, [], `${rule}: released once outside`);
  }
});

test('drive-by: the geofence rule fires on houses passed, the stop-aware rule does not', () => {
  const { list, curbFn } = street(5);
  for (const [rule, fires] of [['geofence', true], ['stop', false]]) {
    const decider = createArrivalDecider(rule);
    let fired = false;
    for (let s = 0; s < 40; s += 1) {
      const p = at(-60 + 6 * s, 0); // 6 m/s past every house
      observePosition(decider, { ...p, time: s * 1000 });
      fired ||= Boolean(decideArrival(decider, {
        ...p, displayList: list, servicedIds: new Set(), cursor: 4, radiusFn: () => 40, curbFn, distanceFn: haversineMeters,
      }));
    }
    assert.equal(fired, fires, rule);
  }
  assert.deepEqual(['geofence', 'stop', null, 'x'].map(parseStoredArrivalRule), ['geofence', 'stop', 'stop', 'stop']);
});

test('keypad: a tap on Next acts when let go, a held Next is Not here, whether repeats come or not', () => {
  const listeners = new Map();
  const target = { addEventListener: (t, f) => listeners.set(t, f), removeEventListener: (t) => listeners.delete(t) };
  const calls = [];
  attachDriverKeypad({
    target, getKeymap: () => DEFAULT_KEYMAP,
    onPhoto: () => calls.push('photo'), onSmartAdvance: () => calls.push('next'), onExtrasBump: () => calls.push('extras'),
    onSmartAdvanceHold: () => calls.push('not-here'),
  });
  const key = (type, k, timeStamp, extra = {}) => listeners.get(type)({ key: k, timeStamp, target: { tagName: 'BODY' }, preventDefault() {}, ...extra });

  key('keydown', 'F14', 0);
  assert.deepEqual(calls, [], 'nothing until let go');
  key('keyup', 'F14', 150);
  assert.deepEqual(calls, ['next']);

  key('keydown', 'F14', 1000);
  key('keydown', 'F14', 1500, { repeat: true });
  assert.deepEqual(calls, ['next'], 'not yet held long enough');
  key('keydown', 'F14', 1850, { repeat: true });
  assert.deepEqual(calls, ['next', 'not-here'], 'auto-repeat past the hold time: Not here at once');
  key('keydown', 'F14', 1900, { repeat: true });
  key('keyup', 'F14', 2000);
  assert.deepEqual(calls, ['next', 'not-here'], 'once, and no Next on release');

  key('keydown', 'F14', 3000);
  key('keyup', 'F14', 4000); // a keypad that sends no repeats
  assert.deepEqual(calls, ['next', 'not-here', 'not-here']);

  key('keydown', 'F15', 5000);
  key('keydown', 'F13', 5001);
  assert.deepEqual(calls, ['next', 'not-here', 'not-here', 'extras', 'photo'], 'the other keys act at once');
});
