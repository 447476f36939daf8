// The pickup popup's choices as one state, moved only by these functions, so that an on-screen
// button and a keypad press take the same path. Two adapters read and write that state from and
// to the popup's markup (elements found by their data-role).

import {
  PICKUP_OUTCOME_COLLECTED,
  PICKUP_OUTCOME_NOTHING_OUT,
  EXTRAS_TILE_MAX,
  EXTRAS_BUMP_MAX,
  EXTRA_CANS_MAX,
  buildPickupEventPayload,
} from './driver-events.js';

export const ARRIVAL_POPUP_ID = 'arrival-popup';

export function createArrivalUiState(overrides = {}) {
  return {
    outcome: PICKUP_OUTCOME_COLLECTED,
    extrasKind: null,
    extraCans: 0,
    stepperOpen: false,
    stepperValue: 0,
    note: '',
    ...overrides,
  };
}

const finiteOr0 = (v) => {
  const n = typeof v === 'number' ? v : Number(v);
  return v !== null && v !== '' && Number.isFinite(n) ? n : 0;
};

export function setOutcome(state, outcome) {
  if (outcome !== PICKUP_OUTCOME_NOTHING_OUT) return { ...state, outcome: PICKUP_OUTCOME_COLLECTED };
  return { ...state, outcome: PICKUP_OUTCOME_NOTHING_OUT, extrasKind: null, extraCans: 0, stepperOpen: false };
}

export function setExtraCans(state, cans) {
  const n = typeof cans === 'number' ? cans : Number(cans);
  return { ...state, outcome: PICKUP_OUTCOME_COLLECTED, extrasKind: 'tile', extraCans: Number.isNaN(n) ? 0 : n, stepperOpen: false };
}

export function skipAndAdvance(state) {
  return { ...state, outcome: PICKUP_OUTCOME_COLLECTED, extrasKind: 'skip', extraCans: 0, stepperOpen: false };
}

export function openMoreThanStepper(state, value) {
  const v = finiteOr0(value);
  return { ...state, extrasKind: 'stepper', stepperOpen: true, stepperValue: v, extraCans: v };
}

export function setStepperValue(state, value) {
  return openMoreThanStepper(state, value);
}

export function extraCansFromArrivalState(state) {
  if (!state || state.outcome === PICKUP_OUTCOME_NOTHING_OUT) return 0;
  if (state.extrasKind === 'stepper' || state.stepperOpen) return finiteOr0(state.stepperValue);
  if (state.extrasKind === 'tile') return finiteOr0(state.extraCans);
  return 0;
}

// Extras+: one more whole can. Fractions are floored first; past the largest tile the stepper opens.
export function bumpExtraCans(state, { delta = 1, max = EXTRAS_BUMP_MAX, tileMax = EXTRAS_TILE_MAX } = {}) {
  let next = Math.min(max, Math.max(0, Math.floor(extraCansFromArrivalState(state))) + delta);
  next = delta > 0 && next < 1 ? 1 : Math.max(0, next);
  const collected = { ...state, outcome: PICKUP_OUTCOME_COLLECTED };
  return next > tileMax ? openMoreThanStepper(collected, next) : setExtraCans(collected, next);
}

export function arrivalHasCustomChoice(state) {
  if (!state) return false;
  return state.outcome === PICKUP_OUTCOME_NOTHING_OUT
    || state.extrasKind === 'tile' || state.extrasKind === 'skip' || state.extrasKind === 'stepper'
    || state.stepperOpen === true;
}

// Next on the keypad: keep a choice the driver made, else record a regular pickup with no extras.
export function resolveSmartAdvance(state) {
  if (arrivalHasCustomChoice(state)) return { action: 'persist-current', state, overwrite: false };
  return { action: 'skip-under-regular', state: skipAndAdvance(state), overwrite: false };
}

export function pickupPayloadFromArrivalState(state, { waypoint, identity, sessionId, recordedAt, clientEventId } = {}) {
  return buildPickupEventPayload({
    waypoint,
    cans: extraCansFromArrivalState(state),
    note: state?.note ?? '',
    outcome: state?.outcome,
    identity,
    sessionId,
    recordedAt,
    clientEventId,
  });
}

const role = (root, name) => root?.querySelector?.(`[data-role="${name}"]`) ?? null;

export function isArrivalPickupPopupActive(doc = globalThis.document) {
  const slot = doc?.getElementById?.(ARRIVAL_POPUP_ID);
  return Boolean(slot && role(slot, 'advance') && role(slot, 'outcome-row'));
}

export function readArrivalUiStateFromElement(popup) {
  const selectedOutcome = popup.querySelector('[data-outcome].selected');
  const outcome = selectedOutcome?.dataset.outcome === PICKUP_OUTCOME_NOTHING_OUT
    ? PICKUP_OUTCOME_NOTHING_OUT
    : PICKUP_OUTCOME_COLLECTED;
  const stepper = role(popup, 'stepper');
  const stepperOpen = Boolean(stepper && !stepper.hidden);
  const stepperValue = finiteOr0(role(popup, 'stepper-value')?.value);
  const note = String(role(popup, 'note')?.value ?? '').trim();
  const tile = popup.querySelector('[data-extra].selected');
  let extrasKind = null;
  let extraCans = 0;
  if (stepperOpen) {
    extrasKind = 'stepper';
    extraCans = stepperValue;
  } else if (tile?.dataset.extra === 'skip') {
    extrasKind = 'skip';
  } else if (tile) {
    extrasKind = 'tile';
    extraCans = finiteOr0(tile.dataset.extra);
  }
  return createArrivalUiState({ outcome, extrasKind, extraCans, stepperOpen, stepperValue, note });
}

export function applyArrivalUiStateToElement(popup, state, { extrasFlash = false } = {}) {
  for (const button of popup.querySelectorAll('[data-outcome]')) {
    const on = button.dataset.outcome === state.outcome;
    button.classList.toggle('selected', on);
    button.setAttribute('aria-pressed', String(on));
  }
  const extras = role(popup, 'extras');
  if (extras) extras.hidden = state.outcome === PICKUP_OUTCOME_NOTHING_OUT;
  const tiles = [...popup.querySelectorAll('[data-extra]')];
  for (const tile of tiles) tile.classList.remove('selected', 'bump');
  const stepper = role(popup, 'stepper');
  const field = role(popup, 'stepper-value');
  const setStepperHidden = (hidden) => { if (stepper) stepper.hidden = hidden; };
  if (state.extrasKind === 'stepper' || state.stepperOpen) {
    setStepperHidden(false);
    const value = Math.min(EXTRA_CANS_MAX, finiteOr0(state.stepperValue || state.extraCans || 0));
    if (field) field.value = String(value);
  } else if (state.extrasKind === 'skip') {
    tiles.find((t) => t.dataset.extra === 'skip')?.classList.add('selected');
    setStepperHidden(true);
  } else if (state.extrasKind === 'tile') {
    const tile = tiles.find((t) => t.dataset.extra !== 'skip' && Number(t.dataset.extra) === Number(state.extraCans));
    if (tile) {
      tile.classList.add('selected');
      if (extrasFlash) {
        void tile.offsetWidth; // restart the flash animation
        tile.classList.add('bump');
      }
    }
    setStepperHidden(true);
  } else {
    setStepperHidden(true);
  }
  const note = role(popup, 'note');
  if (note && note.ownerDocument?.activeElement !== note) note.value = state.note ?? '';
}
