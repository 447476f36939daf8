// renderWaypointList for a run: one row per display-list entry with its state (current target,
// completed from the serviced set, future, alert, home), and a jump to any other stop on tap.

import { isCustomerStop, isStopServiced } from '../../../../shared/any-order-nav.js';
import { escapeHtml } from '../../../../shared/html.js';
import { formatWaypointLabel, HOME_COLOR } from '../../../../shared/driver-route.js';
import { hasAlert, normalizeAlert } from '../../../../shared/waypoint-alerts.js';
import { emit, el, page } from '../page/state.js';
import { setStopListRenderer } from '../ui/stop-list.js';
import { updateStopHud } from '../map/heads-up.js';
import { getDisplayList } from './run-list.js';
import { persistProgress } from './progress.js';
import { resetArrivalHysteresis } from './arrival-check.js';
import { updateMarkArrivedVisibility } from './arrived-button.js';
import { updateArrivalRadiusVisual } from './geofence.js';

const DEFAULT_CHIP_COLOR = '#3b82f6';
const JUMP_CLOSE_MS = 200;

// A drag-and-drop of the staged reorder sets this so the tap that ends it is not a jump.
export const stopList = { ignoreTapsUntil: 0, beforeRows: null };

function rowHtml(entry, index) {
  const home = Boolean(entry.isReturnHome);
  const label = formatWaypointLabel(entry);
  const chip = home ? 'H' : String(index + 1);
  const color = home ? HOME_COLOR : entry.markerBackground || DEFAULT_CHIP_COLOR;
  let text;
  if (home) text = '<strong>Home</strong>';
  else if (entry.nickname) text = `<strong>${escapeHtml(entry.nickname)}</strong> (${escapeHtml(entry.address || label)})`;
  else text = escapeHtml(label);
  const customer = isCustomerStop(entry);
  const alert = customer && hasAlert(entry) ? `<span class="row-alert">⚠ ${escapeHtml(normalizeAlert(entry.alert))}</span>` : '';
  const notes = customer && String(entry.notes ?? '').trim() ? `<span class="row-notes">${escapeHtml(entry.notes)}</span>` : '';
  const current = index === page.cursor;
  const completed = customer && isStopServiced(entry, page.serviced);
  const states = [
    current && 'current',
    completed && 'completed',
    !current && !completed && !home && 'future',
    alert && 'alert',
    home && 'home',
  ].filter(Boolean).join(' ');
  const arrow = current && index > 0 ? '<div class="next-arrow" aria-hidden="true">↓</div>' : '';
  return `${arrow}<button type="button" class="stop-row ${states}" data-index="${index}" data-id="${escapeHtml(entry.id ?? '')}"
    title="${escapeHtml(entry.name ?? label)}" aria-label="${escapeHtml(`Stop ${chip}: ${entry.name || label}`)}"
    ${current ? 'aria-current="step"' : ''}>
    <span class="stop-chip" style="background:${escapeHtml(color)}">${chip}</span>
    <span class="stop-text"><span class="stop-name">${text}</span>${alert}${notes}</span></button>`;
}

export function renderRunStopList() {
  const list = el('waypoint-list');
  const before = stopList.beforeRows?.() ?? '';
  if (page.records.length === 0) {
    list.innerHTML = `${before}<p class="empty-list">No waypoints loaded</p>`;
    return;
  }
  // The first stop shows at the top without scrolling, which would lay out the whole fresh list
  // at once (read before the rows go in for the same reason); before the run the list jumps,
  // while driving it glides.
  const atTop = list.scrollTop === 0;
  list.innerHTML = before + getDisplayList().map(rowHtml).join('');
  if (page.cursor === 0 && atTop) return;
  list.querySelector('.stop-row.current')?.scrollIntoView({ block: 'center', behavior: page.routeStarted ? 'smooth' : 'auto' });
}

export function jumpToStop(index) {
  page.cursor = index;
  page.popupShown = false;
  resetArrivalHysteresis();
  persistProgress();
  renderRunStopList();
  emit('cursor-jumped'); // route re-planned and redrawn, directions
  updateStopHud();
  updateMarkArrivedVisibility();
  updateArrivalRadiusVisual();
}

function askJump(index) {
  const entry = getDisplayList()[index];
  if (!entry) return;
  document.querySelector('.jump-overlay')?.remove();
  const overlay = document.createElement('div');
  overlay.className = 'jump-overlay';
  overlay.innerHTML = `<div class="jump-card" role="dialog" aria-modal="true">
    <p>Route to <strong>${escapeHtml(formatWaypointLabel(entry) || 'this stop')}</strong>?</p>
    <div class="popup-buttons"><button type="button" class="popup-button back" data-action="cancel">Cancel</button>
    <button type="button" class="popup-button go" data-action="yes">Yes</button></div></div>`;
  overlay.querySelector('[data-action="cancel"]').addEventListener('click', () => overlay.remove());
  overlay.querySelector('[data-action="yes"]').addEventListener('click', () => {
    overlay.classList.add('closing');
    setTimeout(() => overlay.remove(), JUMP_CLOSE_MS);
    jumpToStop(index);
  });
  document.body.append(overlay);
}

export function wireRunStopList() {
  setStopListRenderer(renderRunStopList);
  el('waypoint-list').addEventListener('click', (event) => {
    const row = event.target.closest('.stop-row');
    if (!row || Date.now() < stopList.ignoreTapsUntil) return;
    const index = Number(row.dataset.index);
    if (Number.isInteger(index) && index !== page.cursor) askJump(index);
  });
}
