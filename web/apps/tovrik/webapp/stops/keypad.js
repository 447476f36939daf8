// The cab's HID keypad: Photo, Next and Extras+ act on the open pickup popup through the same
// state functions as its buttons; the CONFIG sheet's Keypad section binds keys and shows the last
// press.

import {
  applyArrivalUiStateToElement,
  bumpExtraCans,
  isArrivalPickupPopupActive,
  readArrivalUiStateFromElement,
  resolveSmartAdvance,
} from '../../../../shared/arrival-hooks.js';
import {
  attachDriverKeypad,
  isTextInputFocus,
  keypadConfigRows,
  keypadLastPressLabel,
  learnFromKey,
  loadKeymap,
  resetKeymapToDefaults,
  resolveKeypadTestPress,
  saveKeymap,
  startLearning,
} from '../../../../shared/driver-keypad.js';
import { escapeHtml } from '../../../../shared/html.js';
import { emit, el } from '../page/state.js';
import { currentPopup } from '../ui/popup.js';
import { showDriverToast } from '../ui/toast.js';
import { arrival } from './arrival-popup.js';
import { dismissArrival } from './arrival-check.js';

const HELP = 'Three large Ne-fashion HID keys. Defaults F13 Photo / F14 Next / F15 Extras+ (SayoDevice). '
  + 'Photo and Extras+ never advance. Hold Next for a second: Not here (closes the popup without a record). '
  + 'Debug d / v stay reserved.';

const keypad = {
  map: loadKeymap(),
  learning: null, // { action } while "Press to bind" waits
  listening: false, // while "Listen for press" waits
  bound: null, // the action just bound, for its button text
  last: null, // { action, key }
  highlight: null,
};

const activePopup = () => (isArrivalPickupPopupActive(document) ? currentPopup() : null);

// handleKeypadSmartAdvance: keep the driver's choice, else a regular pickup; confirm at once.
export function handleKeypadSmartAdvance() {
  const popup = activePopup();
  if (!popup || !arrival.active) return;
  const { state } = resolveSmartAdvance(readArrivalUiStateFromElement(popup));
  applyArrivalUiStateToElement(popup, state);
  arrival.active.unlock();
  void arrival.active.confirm(true);
}

// Next held down: "Not here" on an open pickup popup that is not already confirming.
export function handleKeypadNotHere() {
  if (!activePopup() || !arrival.active || arrival.active.isConfirming()) return;
  dismissArrival();
}

// handleKeypadExtrasBump: one more whole can; never advances.
export function handleKeypadExtrasBump() {
  const popup = activePopup();
  if (!popup || !arrival.active) {
    showDriverToast('Open a stop to add extras');
    return;
  }
  applyArrivalUiStateToElement(popup, bumpExtraCans(readArrivalUiStateFromElement(popup)), { extrasFlash: true });
  arrival.active.unlock();
}

function notePress(action, key) {
  keypad.last = { action, key };
  keypad.highlight = { photo: 'photo', 'smart-advance': 'smartAdvance', 'extras-bump': 'extrasBump' }[action];
  renderKeypadSection();
}

function sectionHtml() {
  const rows = keypadConfigRows(keypad.map).map((row) => {
    const learning = keypad.learning?.action === row.action;
    const label = learning ? 'Press a key…' : keypad.bound === row.action ? 'Bound' : 'Press to bind';
    return `<div class="keypad-row${keypad.highlight === row.action ? ' highlighted' : ''}" data-action="${row.action}">
      <span class="keypad-legend">${escapeHtml(row.legend)}</span>
      <kbd class="keypad-key">${escapeHtml(row.key)}</kbd>
      <span class="keypad-help">${escapeHtml(row.help)}</span>
      <button type="button" class="sheet-button" data-bind="${row.action}">${label}</button></div>`;
  }).join('');
  return `<h3>Keypad</h3><p class="config-help">${escapeHtml(HELP)}</p>${rows}
    <div class="keypad-row keypad-last"><span class="keypad-legend">Last press</span>
      <span data-role="last-press">${escapeHtml(keypadLastPressLabel(keypad.last))}</span></div>
    <div class="keypad-actions">
      <button type="button" class="sheet-button" data-role="listen">${keypad.listening ? 'Press a key…' : 'Listen for press'}</button>
      <button type="button" class="sheet-button" data-role="reset">Reset to F13 / F14 / F15</button></div>`;
}

function section() {
  let node = document.getElementById('config-keypad-section');
  if (!node) {
    node = document.createElement('div');
    node.id = 'config-keypad-section';
    node.className = 'config-section';
    (el('config-device-section') ?? el('offline-footer'))?.append(node);
  }
  return node;
}

export function renderKeypadSection() {
  const node = section();
  if (!node) return;
  node.innerHTML = sectionHtml();
  for (const button of node.querySelectorAll('[data-bind]')) {
    button.addEventListener('click', () => {
      keypad.learning = startLearning(button.dataset.bind);
      keypad.listening = false;
      keypad.bound = null;
      renderKeypadSection();
    });
  }
  node.querySelector('[data-role="listen"]').addEventListener('click', () => {
    keypad.listening = true;
    keypad.learning = null;
    renderKeypadSection();
  });
  node.querySelector('[data-role="reset"]').addEventListener('click', () => {
    keypad.map = resetKeymapToDefaults();
    keypad.learning = null;
    keypad.bound = null;
    renderKeypadSection();
    showDriverToast('Keypad reset to F13 / F14 / F15');
  });
}

// A binding or a listen takes the next key pressed outside a text field; the keypad itself
// does not act on keys meanwhile.
function onConfigKey(event) {
  if ((!keypad.learning && !keypad.listening) || isTextInputFocus(event.target)) return;
  if (['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) return;
  event.preventDefault();
  event.stopPropagation(); // this key is for the binding, not for the pad's own action
  if (keypad.learning) {
    const action = keypad.learning.action;
    const step = learnFromKey(keypad.learning, keypad.map, event.key);
    if (step.result?.ok) {
      keypad.map = saveKeymap(step.map);
      keypad.bound = action;
    } else if (step.result?.reason === 'reserved-or-empty') {
      showDriverToast('That key is reserved (d / v)', { tone: 'err' });
    }
    keypad.learning = null;
  } else {
    keypad.listening = false;
    const hit = resolveKeypadTestPress(event, keypad.map);
    if (hit) notePress(hit.action, hit.key);
    else showDriverToast('Not a bound pad key', { tone: 'err' });
  }
  renderKeypadSection();
}

export function wireKeypad() {
  document.addEventListener('keydown', onConfigKey, true);
  attachDriverKeypad({
    getKeymap: () => keypad.map,
    isRebinding: () => Boolean(keypad.learning) || keypad.listening,
    onPhoto: (event) => {
      notePress('photo', event.key);
      emit('keypad-photo'); // the side cameras take both stills
    },
    onSmartAdvance: (event) => {
      notePress('smart-advance', event.key);
      handleKeypadSmartAdvance();
    },
    onSmartAdvanceHold: (event) => {
      notePress('smart-advance', event.key);
      handleKeypadNotHere();
    },
    onExtrasBump: (event) => {
      notePress('extras-bump', event.key);
      handleKeypadExtrasBump();
    },
  });
  renderKeypadSection();
}
