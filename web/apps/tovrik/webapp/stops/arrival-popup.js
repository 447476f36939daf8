// showArrivalPopup: who the stop is (alert, curb photo, service line, notes) and the two billing
// questions (regular pickup or nothing out; extra cans). Every control reads the popup's state,
// applies one arrival-hooks function and writes the state back, the same path the keypad takes.

import {
  applyArrivalUiStateToElement,
  createArrivalUiState,
  openMoreThanStepper,
  readArrivalUiStateFromElement,
  setExtraCans,
  setOutcome,
  setStepperValue,
  skipAndAdvance,
} from '../../../../shared/arrival-hooks.js';
import { formatServiceLine, EXTRA_CANS_MAX } from '../../../../shared/driver-events.js';
import { normalizeAlert } from '../../../../shared/waypoint-alerts.js';
import { escapeHtml } from '../../../../shared/html.js';
import { formatWaypointLabel } from '../../../../shared/driver-route.js';
import { el, page } from '../page/state.js';
import { currentPopup, openPopup } from '../ui/popup.js';
import { updateMarkArrivedVisibility } from './arrived-button.js';
import { persistArrivalPickupEvent } from './pickup-record.js';
import { advanceToNextStop } from './advance.js';
import { dismissArrival } from './arrival-check.js';

const TILES = [['0.25', '¼'], ['0.5', '½'], ['1', '1'], ['2', '2'], ['3', '3'], ['4', '4'], ['5', '5'], ['6', '6'], ['skip', 'Skip']];
const GRID_PULSE_MS = 1200;
const BUTTON_NUDGE_MS = 350;

// The stop whose popup is open and its confirm, so the keypad can confirm it.
export const arrival = { active: null };

// Removed at once, never faded: two close stops can never stack two popups.
export function removePopupNow() {
  currentPopup()?.remove();
  page.popupShown = false;
}

function leftColumnHtml(stop) {
  const name = formatWaypointLabel(stop);
  const parts = [];
  const alert = normalizeAlert(stop.alert);
  if (alert) parts.push(`<div class="pickup-alert" role="alert"><span class="pickup-alert-tag">ALERT</span> ${escapeHtml(alert)}</div>`);
  if (stop.photoUrl) {
    parts.push(`<img class="pickup-photo" data-role="photo" src="${escapeHtml(stop.photoUrl)}" alt="${escapeHtml(`Photo of ${name}`)}">`);
  }
  const service = formatServiceLine(stop);
  if (service) parts.push(`<div class="pickup-service">${escapeHtml(service)}</div>`);
  if (stop.notes) parts.push(`<div class="pickup-notes">${escapeHtml(stop.notes)}</div>`);
  return parts.join('');
}

function rightColumnHtml(stop) {
  const tiles = TILES.map(([value, text]) => `<button type="button" class="extra-tile" data-extra="${value}">${text}</button>`).join('');
  return `<div class="popup-title-row"><h2 class="popup-title">Arrived at <strong>${escapeHtml(formatWaypointLabel(stop))}</strong></h2>
      <button type="button" class="not-here-button" data-role="not-here" title="Close without a record (hold Next on the keypad)">Not here</button></div>
    <div class="outcome-row" data-role="outcome-row">
      <button type="button" class="outcome-button selected" data-outcome="collected" aria-pressed="true">Regular ✓</button>
      <button type="button" class="outcome-button" data-outcome="nothing_out" aria-pressed="false">Nothing out</button>
    </div>
    <section class="extras" data-role="extras">
      <div class="extras-label">Extra cans today</div>
      <div class="extras-grid" data-role="extras-grid">${tiles}</div>
      <button type="button" class="link-button more-than" data-role="more-than">More than 6? Type a number</button>
      <div class="stepper" data-role="stepper" hidden>
        <button type="button" class="step-button" data-step="-1" aria-label="One fewer">−</button>
        <input type="number" min="0" max="${EXTRA_CANS_MAX}" step="1" value="0" data-role="stepper-value" aria-label="Extra cans">
        <button type="button" class="step-button" data-step="1" aria-label="One more">+</button>
      </div>
    </section>
    <input type="text" class="pickup-note" data-role="note" maxlength="240" placeholder="Optional note (e.g. wet, contaminated)…" aria-label="Note">
    <button type="button" class="popup-button advance locked" data-role="advance" aria-disabled="true">Next Stop →</button>`;
}

// Just under the directions bar, so the map and the driver's dot stay visible.
function placeUnderBar(popup) {
  const bar = el('directions-bar');
  const bottom = bar && !bar.hidden ? bar.getBoundingClientRect().bottom : 0;
  const top = Math.max(0, Math.round(bottom));
  popup.style.top = `${top}px`;
  const card = popup.querySelector('.popup-card');
  if (card) card.style.maxHeight = `${Math.max(200, window.innerHeight - top - 16)}px`; // scrolls on a short screen
}

let barWatch = null;
function watchBar(popup) {
  barWatch?.disconnect();
  const place = () => { if (popup.isConnected) placeUnderBar(popup); };
  requestAnimationFrame(() => {
    place();
    popup.classList.add('shown');
  });
  window.addEventListener('resize', place);
  barWatch = new ResizeObserver(place);
  const bar = el('directions-bar');
  if (bar) barWatch.observe(bar);
  const observer = barWatch;
  return () => {
    window.removeEventListener('resize', place);
    observer.disconnect();
  };
}

export function showArrivalPopup(stop, index, length) {
  removePopupNow();
  const left = leftColumnHtml(stop);
  const popup = openPopup({
    purpose: 'pickup',
    dimmed: false,
    html: `<div class="pickup-body${left ? '' : ' single'}">${left ? `<div class="pickup-left">${left}</div>` : ''}
      <div class="pickup-right">${rightColumnHtml(stop)}</div></div>`,
  });
  popup.classList.add('popup-top');
  popup.dataset.stopId = String(stop.id ?? '');
  popup.dataset.index = String(index);
  popup.dataset.length = String(length);
  placeUnderBar(popup);
  const unwatch = watchBar(popup);

  let confirming = false;
  const q = (r) => popup.querySelector(`[data-role="${r}"]`);
  const advanceButton = q('advance');
  const setLocked = (locked) => {
    advanceButton.classList.toggle('locked', locked);
    advanceButton.setAttribute('aria-disabled', String(locked));
  };
  const change = (fn, options) => {
    const next = fn(readArrivalUiStateFromElement(popup));
    applyArrivalUiStateToElement(popup, next, options);
    return next;
  };

  async function confirm(force = false) {
    if (confirming || (!force && advanceButton.classList.contains('locked'))) return;
    confirming = true;
    setLocked(true);
    unwatch();
    await persistArrivalPickupEvent(stop, popup);
    advanceToNextStop();
  }

  popup.querySelector('[data-outcome="nothing_out"]').addEventListener('click', () => {
    change((s) => setOutcome(s, 'nothing_out'));
    setLocked(false);
    void confirm(true);
  });
  popup.querySelector('[data-outcome="collected"]').addEventListener('click', () => {
    const s = change((state) => setOutcome(state, 'collected'));
    if (!popup.querySelector('[data-extra].selected') && !s.stepperOpen) setLocked(true);
  });
  for (const tile of popup.querySelectorAll('[data-extra]')) {
    tile.addEventListener('click', () => {
      if (tile.dataset.extra === 'skip') {
        change(skipAndAdvance);
        setLocked(false);
        void confirm(true);
        return;
      }
      change((s) => setExtraCans(s, Number(tile.dataset.extra)));
      setLocked(false);
    });
  }
  const field = q('stepper-value');
  q('more-than').addEventListener('click', () => {
    change((s) => openMoreThanStepper(s, Number(field.value)));
    field.focus();
    field.select();
    setLocked(false);
  });
  for (const step of popup.querySelectorAll('[data-step]')) {
    step.addEventListener('click', () => {
      const current = Number(field.value);
      const next = Math.min(EXTRA_CANS_MAX, Math.max(0, (Number.isFinite(current) ? current : 0) + Number(step.dataset.step)));
      change((s) => setStepperValue(s, next));
      setLocked(false);
    });
  }
  field.addEventListener('input', () => setLocked(false));
  q('not-here').addEventListener('click', () => { if (!confirming) dismissArrival(); });
  q('photo')?.addEventListener('click', (event) => event.currentTarget.classList.toggle('enlarged'));
  advanceButton.addEventListener('click', () => {
    if (advanceButton.classList.contains('locked')) {
      const grid = q('extras-grid');
      grid.classList.add('pulse');
      advanceButton.classList.add('nudge');
      setTimeout(() => grid.classList.remove('pulse'), GRID_PULSE_MS);
      setTimeout(() => advanceButton.classList.remove('nudge'), BUTTON_NUDGE_MS);
      return;
    }
    void confirm();
  });

  applyArrivalUiStateToElement(popup, createArrivalUiState());
  arrival.active = { stop, popup, confirm, unlock: () => setLocked(false), isConfirming: () => confirming };
  updateMarkArrivedVisibility();
  return popup;
}
