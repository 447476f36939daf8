// The GO gate (RESTART after a finished run) and the route start.

import { TOVRIK_VERSION } from '../../../../shared/version.js';
import { escapeHtml } from '../../../../shared/html.js';
import { formatWaypointLabel } from '../../../../shared/driver-route.js';
import { emit, on, page } from '../page/state.js';
import { closePopup, currentPopup, isPopupOpen, openPopup } from './popup.js';
import { readiness, startInAppSync } from '../route/readiness.js';
import { showOfflineWarningToast } from './toast.js';
import { closeConfigSheet, openConfigSheet } from './config-sheet.js';
import { displayList } from './stop-list.js';

const missingText = (missing) => (missing.length ? ` (${missing.join(', ')})` : '');
const notSyncedLine = (missing) => `Not fully synced${missingText(missing)} — sync before starting.`;
const goLabel = () => (page.completedOnce ? 'RESTART →' : 'GO →');

// GO waits for a running sync to end: the sync loads the route again when it finishes, which
// would reset a run started meanwhile.
function primaryButtonHtml() {
  if (readiness.ready && !readiness.syncing) return `<button type="button" class="popup-button go" data-action="go">${goLabel()}</button>`;
  // A running sync's label and fill carry over when the gate is redrawn.
  const label = readiness.syncing ? readiness.label || 'Syncing…' : 'SYNC';
  const fill = readiness.syncing ? ` style="--sync-fill: ${readiness.percent}%" data-syncing="true" disabled` : '';
  return `<button type="button" class="popup-button sync" data-action="sync" data-sync-button data-idle-label="SYNC"${fill} title="Route not fully synced — sync now to start">${escapeHtml(label)}</button>`;
}

function wirePrimary(button) {
  if (button?.dataset.action === 'go') button.addEventListener('click', () => startRoute());
  if (button?.dataset.action === 'sync') {
    button.addEventListener('click', () => {
      closeConfigSheet();
      startInAppSync(page.flags.routeNumber);
    });
  }
}

function wireButtons(popup) {
  popup.querySelector('[data-action="back"]')?.addEventListener('click', () => window.returnToRouteList());
  wirePrimary(popup.querySelector('[data-action="go"], [data-action="sync"]'));
}

function openGate(target) {
  const restart = page.completedOnce;
  const name = page.routeName || formatWaypointLabel(target);
  const title = restart ? `Ready to run <strong>${escapeHtml(name)}</strong> again?` : `Ready to start <strong>${escapeHtml(name)}</strong>`;
  const notes = !restart && page.routeNotes ? `<div class="popup-notes">${escapeHtml(page.routeNotes)}</div>` : '';
  const amber = readiness.ready ? '' : `<p class="popup-amber">${escapeHtml(notSyncedLine(readiness.missing))}</p>`;
  const popup = openPopup({
    purpose: restart ? 'route-restart' : 'route-start',
    html: `<h2 class="popup-title">${title}</h2>${amber}${notes}
      <div class="popup-buttons"><button type="button" class="popup-button back" data-action="back">BACK</button>${primaryButtonHtml()}</div>
      <div class="popup-version">v${escapeHtml(TOVRIK_VERSION)}</div>`,
  });
  wireButtons(popup);
  // The benchmark reads the time from navigation to the first gate.
  if (performance.getEntriesByName('driver-go-gate').length === 0) performance.mark('driver-go-gate', { detail: { offline: page.offlineLoad } });
}

// Re-evaluates an open gate when the sync status changes.
function refreshGate() {
  const popup = currentPopup();
  if (!popup || !['route-start', 'route-restart'].includes(popup.dataset.purpose)) return;
  const old = popup.querySelector('[data-action="go"], [data-action="sync"]');
  const holder = document.createElement('div');
  holder.innerHTML = primaryButtonHtml();
  const button = holder.firstElementChild;
  old?.replaceWith(button);
  wirePrimary(button);
  const amber = popup.querySelector('.popup-amber');
  if (readiness.ready) amber?.remove();
  else if (amber) amber.textContent = notSyncedLine(readiness.missing);
  else {
    const line = document.createElement('p');
    line.className = 'popup-amber';
    line.textContent = notSyncedLine(readiness.missing);
    popup.querySelector('.popup-title').after(line);
  }
}
on('sync-status', refreshGate);

let captureGate = null; // the capture mode shows its own gate
export function setCaptureGate(fn) {
  captureGate = fn;
}

export function presentRouteStartPrompt() {
  if (page.flags.capture) {
    captureGate?.();
    return;
  }
  if (page.records.length === 0 || isPopupOpen() || page.routeStarted) return;
  const list = displayList(page.records);
  const index = Math.min(Math.max(page.cursor, 0), Math.max(list.length - 1, 0));
  openGate(list[index] ?? list[0]);
}

// startRoute (restartRoute is the same): a run may start from any stop.
export function startRoute() {
  if (page.flags.capture) return;
  if (!readiness.ready) {
    showOfflineWarningToast(`Route not synced${missingText(readiness.missing)}. Tap SYNC to start.`);
    openConfigSheet();
    return;
  }
  closePopup();
  page.routeStarted = true;
  window.__tovrikRouteActive = true;
  page.popupShown = false;
  closeConfigSheet();
  emit('route-started'); // session, leg progress, voice, progress save, list, directions, HUD
}
