// The pickup a confirmed stop records: payload rounding, the popup's choice state (shared by the
// screen and the keypad), the keypad map with its learn flow, and the run totals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyPickupToSession,
  buildPickupEventPayload,
  clampExtraCans,
  formatExtraCansLabel,
  formatServiceLine,
  getSimulatorAdvanceIntent,
} from '../../web/shared/driver-events.js';
import {
  arrivalHasCustomChoice,
  bumpExtraCans,
  createArrivalUiState,
  extraCansFromArrivalState,
  openMoreThanStepper,
  pickupPayloadFromArrivalState,
  resolveSmartAdvance,
  setExtraCans,
  setOutcome,
  skipAndAdvance,
} from '../../web/shared/arrival-hooks.js';
import {
  DEFAULT_KEYMAP,
  KEYPAD_STORAGE_KEY,
  attachDriverKeypad,
  bindKey,
  keymapUsesDefaults,
  keypadConfigRows,
  keypadLastPressLabel,
  resolveKeypadTestPress,
  learnFromKey,
  loadKeymap,
  resolveKeypadAction,
  saveKeymap,
  startLearning,
} from '../../web/shared/driver-keypad.js';
import { hasAlert, normalizeAlert } from '../../web/shared/waypoint-alerts.js';

function createMemoryStorage() {
  const items = new Map();
  return { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => void items.set(k, String(v)) };
}

const stop = { id: 'pw-1', waypointId: 'w-1', customerId: 'c-1', gallonsPerCart: null };
const identity = { route_number: 4, driver_id: 'd-1', truck_id: 't-1' };

test('extra cans: quarters, non-finite, the 9999 cap, the label', () => {
  const clamp = [[0.2, 0.25], [1.1, 1], [1.13, 1.25], [-3, 0], [NaN, 0], [Infinity, 0], ['2.5', 2.5], [null, 0], [12000, 9999]];
  for (const [v, want] of clamp) assert.equal(clampExtraCans(v), want, String(v));
  const labels = [[0, '0'], [0.2, '¼'], [0.5, '½'], [0.75, '¾'], [1.5, '1½'], [2.75, '2¾'], [3, '3'], [NaN, '0']];
  for (const [v, want] of labels) assert.equal(formatExtraCansLabel(v), want, String(v));
});

test('pickup payload: gallons rounding, outcome, ids and the device key', () => {
  const gallons = [
    [0.25, null, 8], [0.5, null, 15], [0.75, null, 23],
    [0.5, 95, 48], [1, 0, 30], [2, '64', 128], [9999, 30, 9999],
  ];
  for (const [cans, gpc, want] of gallons) {
    const row = buildPickupEventPayload({ waypoint: { ...stop, gallonsPerCart: gpc }, cans, outcome: 'collected', identity });
    assert.equal(row.extra_gallons, want, `${cans} cans at ${gpc}`);
  }
  const row = buildPickupEventPayload({
    waypoint: { id: 'pw-2', source_waypoint_id: 'w-2', client_id: 'c-2', gallons_per_cart: 20 },
    cans: 'lots', note: '  wet  ', outcome: 'collected', identity: {}, sessionId: 's-9',
    recordedAt: '2026-03-02T10:00:00.000Z', clientEventId: 'e-1',
  });
  assert.deepEqual(row, {
    route_number: null, published_waypoint_id: 'pw-2', waypoint_id: 'w-2', customer_id: 'c-2', driver_id: null, truck_id: null,
    session_id: 's-9', pickup_outcome: 'collected', extra_cans: 0, extra_gallons: 0, note: 'wet',
    recorded_at: '2026-03-02T10:00:00.000Z', client_event_id: 'e-1',
  });
  const nothing = buildPickupEventPayload({ waypoint: stop, cans: 3, outcome: 'nothing_out', identity });
  assert.deepEqual([nothing.pickup_outcome, nothing.extra_cans, nothing.extra_gallons], ['nothing_out', 0, 0]);
  assert.equal(buildPickupEventPayload({ waypoint: stop, cans: 1, outcome: 'whatever' }).pickup_outcome, 'collected');
  assert.equal('client_event_id' in nothing, false, 'no key unless one was made');
  assert.match(nothing.recorded_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
});

test('popup choices: the edge cases of the screen and the keypad', () => {
  const start = createArrivalUiState();
  const pay = (s, waypoint = stop) => {
    const row = pickupPayloadFromArrivalState(s, { waypoint, identity });
    return [row.pickup_outcome, row.extra_cans, row.extra_gallons];
  };
  // Next at the defaults: a regular pickup with nothing extra.
  const next = resolveSmartAdvance(start);
  assert.equal(next.action, 'skip-under-regular');
  assert.equal(next.overwrite, false);
  assert.deepEqual(pay(next.state), ['collected', 0, 0]);
  // Nothing out after a tile.
  assert.deepEqual(pay(setOutcome(setExtraCans(start, 2), 'nothing_out')), ['nothing_out', 0, 0]);
  // Tile ½ with and without a gallons value.
  assert.deepEqual(pay(setExtraCans(start, 0.5), { ...stop, gallonsPerCart: 95 }), ['collected', 0.5, 48]);
  assert.deepEqual(pay(setExtraCans(start, 0.5)), ['collected', 0.5, 15]);
  // Extras+ three times then Next keeps the choice.
  const three = bumpExtraCans(bumpExtraCans(bumpExtraCans(start)));
  assert.equal(resolveSmartAdvance(three).action, 'persist-current');
  assert.deepEqual(pay(resolveSmartAdvance(three).state), ['collected', 3, 90]);
  // Fractions are floored first; from Nothing out Extras+ switches back to collected.
  assert.equal(extraCansFromArrivalState(bumpExtraCans(setExtraCans(start, 0.5))), 1);
  const fromNothing = bumpExtraCans(setOutcome(start, 'nothing_out'));
  assert.deepEqual([fromNothing.outcome, extraCansFromArrivalState(fromNothing)], ['collected', 1]);
  // Seven presses open the stepper at 7; the bump stops at 999.
  let s = start;
  for (let i = 0; i < 7; i += 1) s = bumpExtraCans(s);
  assert.deepEqual([s.extrasKind, s.stepperOpen, s.stepperValue], ['stepper', true, 7]);
  assert.equal(extraCansFromArrivalState(bumpExtraCans(openMoreThanStepper(start, 999))), 999);
  // A note alone is not a choice; Regular re-chosen keeps no choice.
  assert.equal(arrivalHasCustomChoice(createArrivalUiState({ note: 'wet' })), false);
  assert.equal(arrivalHasCustomChoice(setOutcome(start, 'collected')), false);
  for (const chosen of [setOutcome(start, 'nothing_out'), setExtraCans(start, 1), skipAndAdvance(start), openMoreThanStepper(start, 0)]) {
    assert.equal(arrivalHasCustomChoice(chosen), true, JSON.stringify(chosen));
  }
  assert.equal(extraCansFromArrivalState(openMoreThanStepper(start, 'x')), 0);
  assert.equal(start.extrasKind, null, 'functions never change their input');
});

test('keypad map: defaults, bad storage, reserved keys, binding and lookup', () => {
  const storage = createMemoryStorage();
  assert.deepEqual(loadKeymap(storage), DEFAULT_KEYMAP);
  storage.setItem(KEYPAD_STORAGE_KEY, '{not json');
  assert.deepEqual(loadKeymap(storage), DEFAULT_KEYMAP);
  storage.setItem(KEYPAD_STORAGE_KEY, JSON.stringify({ photo: ' F9 ', smartAdvance: 'd', extrasBump: '' }));
  assert.deepEqual(loadKeymap(storage), { photo: 'F9', smartAdvance: 'F14', extrasBump: 'F15' }, 'Next on "d" falls back to F14');

  assert.deepEqual(bindKey(DEFAULT_KEYMAP, 'photo', 'v'), { ok: false, reason: 'reserved-or-empty' });
  assert.deepEqual(bindKey(DEFAULT_KEYMAP, 'photo', '  '), { ok: false, reason: 'reserved-or-empty' });
  assert.deepEqual(bindKey(DEFAULT_KEYMAP, 'zoom', 'F1'), { ok: false, reason: 'unknown-action' });
  for (const alias of ['extrasBump', 'extras-bump', 'extras+']) assert.equal(bindKey(DEFAULT_KEYMAP, alias, 'F2').map.extrasBump, 'F2');
  const shared = bindKey(DEFAULT_KEYMAP, 'smart-advance', 'F13').map;
  assert.equal(resolveKeypadAction({ key: 'F13', target: null }, shared), 'photo', 'a shared key: photo comes first');
  assert.equal(resolveKeypadAction({ key: 'F14', target: { tagName: 'TEXTAREA' } }, DEFAULT_KEYMAP), null, 'typing in the note');
  assert.equal(resolveKeypadAction({ key: 'F14', target: { tagName: 'DIV', isContentEditable: true } }, DEFAULT_KEYMAP), null);
  assert.equal(resolveKeypadAction({ key: 'F15', target: { tagName: 'BUTTON' } }, DEFAULT_KEYMAP), 'extras-bump');
  assert.equal(resolveKeypadAction({ key: 'F16' }, DEFAULT_KEYMAP), null);

  const saved = saveKeymap({ photo: 'F7' }, storage);
  assert.deepEqual(saved, { photo: 'F7', smartAdvance: 'F14', extrasBump: 'F15' });
  assert.equal(keymapUsesDefaults(saved), false);
  assert.equal(keymapUsesDefaults({}), true);
  const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); } };
  assert.deepEqual(loadKeymap(broken), DEFAULT_KEYMAP);
  assert.deepEqual(saveKeymap({ photo: 'F7' }, broken).photo, 'F7', 'a storage error still gives the map');
});

test('keypad learn flow and the listener', () => {
  let learning = startLearning('extras+');
  let map = { ...DEFAULT_KEYMAP };
  let step = learnFromKey(learning, map, 'V');
  assert.deepEqual([step.learning?.action, step.result.reason], ['extrasBump', 'reserved-or-empty'], 'a refused key keeps listening');
  step = learnFromKey(step.learning, step.map, 'F20');
  assert.equal(step.learning, null);
  assert.equal(step.map.extrasBump, 'F20');
  assert.equal(learnFromKey(startLearning('photo'), map, 'Escape').map, map, 'Escape cancels');
  assert.equal(startLearning('nope'), null);

  assert.deepEqual(keypadConfigRows({ smartAdvance: 'F9' }).map((r) => `${r.legend}=${r.key}`), ['Photo=F13', 'Next=F9', 'Extras+=F15']);
  assert.equal(keypadLastPressLabel(null), 'Waiting for a key…');
  assert.equal(keypadLastPressLabel({ action: 'extras-bump', key: 'F15' }), 'Extras+ (F15)');
  assert.deepEqual(resolveKeypadTestPress({ key: 'F13' }, DEFAULT_KEYMAP), { action: 'photo', key: 'F13', row: 'photo' });
  assert.equal(resolveKeypadTestPress({ key: 'x' }, DEFAULT_KEYMAP), null);

  const listeners = new Map();
  const target = { addEventListener: (t, f) => listeners.set(t, f), removeEventListener: (t) => listeners.delete(t) };
  const calls = [];
  let rebinding = false;
  let keymap = { ...DEFAULT_KEYMAP };
  const detach = attachDriverKeypad({
    target, getKeymap: () => keymap, isRebinding: () => rebinding,
    onPhoto: () => calls.push('photo'), onSmartAdvance: () => calls.push('next'), onExtrasBump: () => calls.push('extras'),
  });
  const press = (key, tagName = 'BODY') => {
    const event = { key, target: { tagName }, prevented: false, preventDefault() { this.prevented = true; } };
    listeners.get('keydown')(event);
    return event.prevented;
  };
  assert.equal(press('F14'), true);
  assert.equal(press('a'), false);
  assert.equal(press('F15', 'INPUT'), false);
  keymap = { ...keymap, photo: 'F1' };
  press('F1');
  rebinding = true;
  press('F14');
  assert.deepEqual(calls, ['next', 'photo'], 'a remap applies at once; presses while rebinding are ignored');
  detach();
  assert.equal(listeners.has('keydown'), false);
});

test('run totals, simulator intents, alerts', () => {
  const session = { id: 's', stops_serviced: 2, total_extra_gallons: 30 };
  const next = applyPickupToSession(session, { extra_gallons: 15 });
  assert.deepEqual([next.stops_serviced, next.total_extra_gallons, session.stops_serviced], [3, 45, 2]);
  assert.equal(applyPickupToSession(null, { extra_gallons: 1 }), null);
  assert.equal(applyPickupToSession({}, {}).stops_serviced, 1);

  const intents = [
    [{ routeStarted: false, action: 'skip-stop' }, 'start-route'],
    [{ routeStarted: true, action: 'skip-stop', hasCurrentPosition: true }, 'preserve-current-position'],
    [{ routeStarted: true, action: 'skip-stop', hasCurrentPosition: false }, 'continue-from-route'],
    [{ routeStarted: true, action: 'advance-stop' }, 'merge-to-current-leg'],
    [{ routeStarted: true, action: 'other' }, 'continue-from-route'],
  ];
  for (const [args, want] of intents) assert.equal(getSimulatorAdvanceIntent(args), want, JSON.stringify(args));

  const lines = [
    [{ cartCount: 2, gallonsPerCart: 96, frequency: ' Weekly ' }, 'Garbage: 2 cans (192 gal) · Weekly'],
    [{ cartCount: 1, gallonsPerCart: 64 }, 'Garbage: 1 can (64 gal)'],
    [{ cartCount: 0, gallonsPerCart: 64 }, ''],
    [{ cartCount: 2, gallonsPerCart: null }, ''],
  ];
  for (const [record, want] of lines) assert.equal(formatServiceLine(record), want, JSON.stringify(record));

  assert.equal(normalizeAlert('  Gate \n\n code  4411 '), 'Gate code 4411');
  assert.equal(normalizeAlert('x'.repeat(300)).length, 240);
  assert.equal(normalizeAlert(42), '42');
  assert.equal(normalizeAlert('   '), '');
  assert.equal(hasAlert({ alert: ' \n ', notes: 'dog' }), false, 'notes never count');
  assert.equal(hasAlert({ alert: 'Dog' }), true);
  assert.equal(hasAlert('Dog'), true);
  assert.equal(hasAlert(null), false);
});
