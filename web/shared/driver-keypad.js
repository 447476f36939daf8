// The cab's three-key HID keypad: which key does which action, the saved map, and one listener
// that turns a press into an action. The letters d and v stay free for the debug panels, so the
// defaults are function keys beyond F12.

export const KEYPAD_STORAGE_KEY = 'tovrik:driver-keypad';

export const KEYPAD_ACTION_META = Object.freeze({
  photo: Object.freeze({ legend: 'Photo', defaultKey: 'F13', advances: false, help: 'Both sides, toast only' }),
  smartAdvance: Object.freeze({ legend: 'Next', defaultKey: 'F14', advances: true, help: 'Smart-advance' }),
  extrasBump: Object.freeze({ legend: 'Extras+', defaultKey: 'F15', advances: false, help: '+1 whole extra can' }),
});

export const KEYPAD_ACTIONS = Object.freeze(Object.keys(KEYPAD_ACTION_META));
export const DEFAULT_KEYMAP = Object.freeze(
  Object.fromEntries(KEYPAD_ACTIONS.map((a) => [a, KEYPAD_ACTION_META[a].defaultKey])),
);
export const RESERVED_DEBUG_KEYS = Object.freeze(['d', 'D', 'v', 'V']);

const ACTION_ALIASES = {
  photo: 'photo',
  smartAdvance: 'smartAdvance',
  'smart-advance': 'smartAdvance',
  extrasBump: 'extrasBump',
  'extras-bump': 'extrasBump',
  'extras+': 'extrasBump',
};

// The order in which a press is matched when two actions share a key.
const LOOKUP = [['photo', 'photo'], ['smartAdvance', 'smart-advance'], ['extrasBump', 'extras-bump']];

export function normalizeKeyName(key) {
  return typeof key === 'string' ? key.trim() : '';
}

export function isReservedDebugKey(key) {
  return RESERVED_DEBUG_KEYS.includes(normalizeKeyName(key));
}

export function isTextInputFocus(target) {
  if (!target) return false;
  const tag = String(target.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable === true;
}

export function sanitizeKeymap(map) {
  const out = {};
  for (const action of KEYPAD_ACTIONS) {
    const key = normalizeKeyName(map?.[action]);
    out[action] = key && !isReservedDebugKey(key) ? key : DEFAULT_KEYMAP[action];
  }
  return out;
}

export function loadKeymap(storage = globalThis.localStorage) {
  let text = null;
  try {
    text = storage?.getItem(KEYPAD_STORAGE_KEY) ?? null;
  } catch {
    text = null;
  }
  if (text === null) return { ...DEFAULT_KEYMAP };
  try {
    const parsed = JSON.parse(text);
    return sanitizeKeymap(parsed && typeof parsed === 'object' ? parsed : null);
  } catch {
    return { ...DEFAULT_KEYMAP };
  }
}

export function saveKeymap(map, storage = globalThis.localStorage) {
  const clean = sanitizeKeymap(map);
  try {
    storage?.setItem(KEYPAD_STORAGE_KEY, JSON.stringify(clean));
  } catch {
    // the map still applies for this page
  }
  return clean;
}

export function resetKeymapToDefaults(storage = globalThis.localStorage) {
  return saveKeymap(DEFAULT_KEYMAP, storage);
}

export function keymapUsesDefaults(map) {
  const clean = sanitizeKeymap(map);
  return KEYPAD_ACTIONS.every((a) => clean[a] === DEFAULT_KEYMAP[a]);
}

// The learn flow's last step: the key the driver pressed becomes the action's key.
export function bindKey(map, action, key) {
  const name = normalizeKeyName(key);
  if (!name || isReservedDebugKey(name)) return { ok: false, reason: 'reserved-or-empty' };
  const target = ACTION_ALIASES[action];
  if (!target) return { ok: false, reason: 'unknown-action' };
  return { ok: true, map: { ...sanitizeKeymap(map), [target]: name } };
}

export function resolveKeypadAction(event, keymap) {
  if (!event || !event.key) return null;
  if (isTextInputFocus(event.target)) return null;
  const clean = sanitizeKeymap(keymap);
  for (const [action, name] of LOOKUP) if (clean[action] === event.key) return name;
  return null;
}

// Next held down for `holdMs` is "Not here" (when `onSmartAdvanceHold` is given): the three keys
// keep their actions, and Next then acts when it is let go, as a tap. Held or tapped is read from
// the events' own times, not a timer, so a busy page can never turn a tap into a hold.
export const KEYPAD_HOLD_MS = 800;

const eventTime = (event) => (Number.isFinite(event?.timeStamp) ? event.timeStamp : Date.now());

export function attachDriverKeypad({
  target = globalThis.document,
  getKeymap = () => loadKeymap(),
  onPhoto,
  onSmartAdvance,
  onExtrasBump,
  onSmartAdvanceHold = null,
  holdMs = KEYPAD_HOLD_MS,
  isRebinding = () => false,
} = {}) {
  const handlers = { photo: onPhoto, 'smart-advance': onSmartAdvance, 'extras-bump': onExtrasBump };
  let held = null; // { key, event, at, done } while Next is down
  const hold = (event) => {
    held.done = true;
    onSmartAdvanceHold(held.event, 'smart-advance');
  };
  const listener = (event) => {
    if (isRebinding()) return;
    const action = resolveKeypadAction(event, getKeymap()); // read per press: a remap applies at once
    if (!action) return;
    event.preventDefault();
    if (action === 'smart-advance' && onSmartAdvanceHold) {
      if (!held) held = { key: event.key, event, at: eventTime(event), done: false };
      else if (!held.done && eventTime(event) - held.at >= holdMs) hold(event); // auto-repeat while held
      return;
    }
    handlers[action]?.(event, action);
  };
  const release = (event) => {
    if (!held || normalizeKeyName(event?.key) !== normalizeKeyName(held.key)) return;
    const { done, event: down, at } = held;
    if (!done && eventTime(event) - at >= holdMs) hold(event);
    else if (!done) onSmartAdvance?.(down, 'smart-advance');
    held = null;
    event.preventDefault?.();
  };
  target.addEventListener('keydown', listener);
  target.addEventListener('keyup', release);
  return () => {
    target.removeEventListener('keydown', listener);
    target.removeEventListener('keyup', release);
  };
}

// Learn flow: a pending bind for one action takes the next key press. Gives the next learn state
// and what happened, so the page only renders it.
export function startLearning(action) {
  return ACTION_ALIASES[action] ? { action: ACTION_ALIASES[action] } : null;
}

export function learnFromKey(learning, map, key) {
  if (!learning) return { learning: null, map, result: null };
  if (normalizeKeyName(key) === 'Escape') return { learning: null, map, result: { ok: false, reason: 'cancelled' } };
  const result = bindKey(map, learning.action, key);
  // A refused key keeps listening, so the driver can press another one.
  return result.ok ? { learning: null, map: result.map, result } : { learning, map, result };
}

// CONFIG sheet keypad rows, in the order Photo, Next, Extras+.
export function keypadConfigRows(map) {
  const clean = sanitizeKeymap(map);
  return KEYPAD_ACTIONS.map((action) => ({ action, legend: KEYPAD_ACTION_META[action].legend, key: clean[action], help: KEYPAD_ACTION_META[action].help }));
}

const ACTION_OF_PRESS = { photo: 'photo', 'smart-advance': 'smartAdvance', 'extras-bump': 'extrasBump' };

// The last pad key seen: { action ('photo' | 'smart-advance' | 'extras-bump'), key } or null.
export function keypadLastPressLabel(last) {
  const action = last ? ACTION_OF_PRESS[last.action] : null;
  return action ? `${KEYPAD_ACTION_META[action].legend} (${last.key})` : 'Waiting for a key…';
}

// "Listen for press": the pressed key against the map, or null when no action has it.
export function resolveKeypadTestPress(event, keymap) {
  const action = resolveKeypadAction(event, keymap);
  return action ? { action, key: event.key, row: ACTION_OF_PRESS[action] } : null;
}
