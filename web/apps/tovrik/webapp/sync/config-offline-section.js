// The CONFIG sheet's head and its "Offline Sync" section, drawn from the last sync status: the
// route's items on this device, the last sync, the run rows waiting for upload, and "Sync now"
// while the route is not ready. Drawing never opens the sheet; before the start, the sheet closes
// when the route becomes ready, so GO is in view.

import { escapeHtml } from '../../../../shared/html.js';
import { outboxCount } from '../offline-store.js';
import { el, on, page } from '../page/state.js';
import { computeSyncStatus, paintSyncButtons, readiness, startInAppSync } from '../route/readiness.js';
import { outboxState } from '../run/run-data.js';
import { closeConfigSheet } from '../ui/config-sheet.js';

let rendered = false;
let wasReady = false;

const row = (mark, label, value, ok = null) =>
  `<div class="cfg-row"${ok === null ? '' : ` data-ok="${ok}"`}><span>${mark ? `${mark} ` : ''}${escapeHtml(label)}</span><span>${escapeHtml(value)}</span></div>`;

export function headText(state) {
  if (state.failed) return '○ CONFIG UNAVAILABLE';
  return state.ready ? '● CONFIG READY' : '○ NEEDS SYNC';
}

export function syncedAgoText(syncedAt, now = Date.now()) {
  if (!Number.isFinite(syncedAt)) return 'Never synced';
  return `Synced ${Math.max(0, Math.floor((now - syncedAt) / 60000))}m ago`;
}

async function pendingRows() {
  try {
    return String((await outboxCount()) + outboxState.memoryQueue.length);
  } catch {
    return 'unknown';
  }
}

export async function drawOfflineSection() {
  const box = el('config-offline-section');
  if (!box) return;
  rendered = true;
  const status = readiness.status;
  const pending = await pendingRows();
  const head = el('config-status-head');
  if (head) {
    head.textContent = headText(readiness);
    head.dataset.ready = String(readiness.ready);
  }
  const items = status?.items ?? [];
  box.innerHTML = [
    '<h3>Offline Sync</h3>',
    ...items.map((item) => row(item.ok ? '✓' : '✗', item.label, item.detail ?? '', item.ok)),
    `<div class="cfg-row"><span>${escapeHtml(syncedAgoText(status?.syncedAt ?? null))}</span></div>`,
    row('', 'Waiting for upload', pending),
    readiness.ready ? '' : '<button type="button" id="cfg-sync-now" class="popup-button sync" data-sync-button data-idle-label="Sync now">Sync now</button>',
  ].join('');
  const button = el('cfg-sync-now');
  if (button) {
    button.addEventListener('click', () => void startInAppSync(page.flags?.routeNumber));
    paintSyncButtons();
  }
}

export function wireOfflineSection() {
  // A sheet never drawn computes the status, which draws it.
  on('config-open', () => void (rendered ? drawOfflineSection() : computeSyncStatus()));
  on('sync-status', () => {
    // Before the start, a route that just became ready hands over to the GO gate.
    if (readiness.ready && !wasReady && !page.routeStarted) closeConfigSheet();
    wasReady = readiness.ready;
    void drawOfflineSection();
  });
}
