// The CONFIG sheet's "Offline" section: what of the route is on this device, how many run rows
// wait for upload, and Sync now. Drawn each time the sheet opens.

import { getRouteSyncStatus } from '../../../../shared/sync.js';
import { escapeHtml } from '../../../../shared/html.js';
import { getOfflineStatus, loadRouteOffline, outboxCount } from '../offline-store.js';
import { el, on, page } from '../page/state.js';
import { readiness, startInAppSync } from '../route/readiness.js';
import { outboxState } from '../run/run-data.js';

const row = (label, value, ok = null) =>
  `<div class="cfg-row"><span>${escapeHtml(label)}</span><span${ok === null ? '' : ` data-ok="${ok}"`}>${escapeHtml(value)}</span></div>`;

async function statusItems(routeNumber) {
  try {
    const status = await getRouteSyncStatus({
      routeNumber,
      deps: { getOfflineStatus, getTileBboxFromOffline: async (r) => (await loadRouteOffline(r))?.meta?.tile_bbox ?? null },
    });
    return { items: status.items, syncedAt: status.syncedAt };
  } catch (err) {
    return { items: [], syncedAt: null, error: err?.message ?? String(err) };
  }
}

async function pendingRows() {
  try {
    return String(await outboxCount() + outboxState.memoryQueue.length);
  } catch {
    return 'unknown';
  }
}

export async function drawOfflineSection() {
  const box = el('config-offline-section');
  if (!box) return;
  const routeNumber = page.routeNumber ?? page.flags?.routeNumber;
  const [{ items, syncedAt, error }, pending] = await Promise.all([statusItems(routeNumber), pendingRows()]);
  const lines = items.map((item) => row(item.label, item.detail ?? (item.ok ? 'Ready' : 'Missing'), item.ok));
  box.innerHTML = [
    '<h3>Offline</h3>',
    ...lines,
    error ? row('Status', `Unavailable: ${error}`, false) : '',
    row('Last sync', syncedAt ? new Date(syncedAt).toLocaleString() : 'Never'),
    row('Waiting for upload', pending),
    row('Network', navigator.onLine ? 'Online' : 'Offline'),
    `<button type="button" id="cfg-sync-now" class="popup-button sync">${readiness.syncing ? 'SYNCING…' : 'Sync now'}</button>`,
  ].join('');
  el('cfg-sync-now').disabled = readiness.syncing;
  el('cfg-sync-now').addEventListener('click', () => void startInAppSync(routeNumber));
}

export function wireOfflineSection() {
  on('config-open', () => void drawOfflineSection());
  on('sync-status', () => {
    if (!el('offline-footer').hidden) void drawOfflineSection();
  });
}
