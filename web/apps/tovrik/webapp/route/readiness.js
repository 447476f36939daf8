// Whether the route may start: every required item of the route on this device (waypoints,
// directions, metadata, 80 % of the map tiles). Recomputed, never stored; the GO gate reads the
// last answer synchronously and every recomputation re-evaluates an open gate in place. The sync
// buttons (the gate's SYNC, the CONFIG sheet's "Sync now") show a running sync's progress.

import { getRouteSyncStatus, syncProgressPercent } from '../../../../shared/sync.js';
import { getOfflineStatus } from '../offline-store.js';
import { emit, el, page } from '../page/state.js';

let syncRunner = null;
// `status` is the last sync status, null before the first and after a failed computation.
export const readiness = { ready: false, missing: [], status: null, failed: false, syncing: false, label: '', percent: 0 };

export function setSyncRunner(fn) {
  syncRunner = fn;
}

// "ready" (green), "needs-sync" (red), "syncing" (amber, pulsing) or "error" (grey).
export function setConfigButtonState(state) {
  const button = el('nav-config-toggle');
  if (button) button.dataset.state = state;
}

// Tests and benchmarks wait on the first computed status.
function markStatus(state) {
  document.documentElement.dataset.syncStatus = state;
}

// `copy`: the route copy's status as just written or read by the caller, which spares reading
// it back; without it the device's store is read.
export async function computeSyncStatus({ copy = null } = {}) {
  const routeNumber = page.flags?.routeNumber ?? 1;
  try {
    const status = await getRouteSyncStatus({
      routeNumber,
      deps: { getOfflineStatus: copy ? async () => copy : getOfflineStatus, getTileBboxFromOffline: async () => page.tileBbox ?? null },
    });
    Object.assign(readiness, { status, failed: false, ready: status.allReady, missing: status.missing });
    if (!readiness.syncing) setConfigButtonState(status.allReady ? 'ready' : 'needs-sync');
    markStatus(status.allReady ? 'ready' : 'needs-sync');
  } catch (err) {
    console.warn('[driver] sync status failed:', err?.message ?? err);
    // GO stays blocked until a status can be read again.
    Object.assign(readiness, { status: null, failed: true, ready: false, missing: ['unknown'] });
    if (!readiness.syncing) setConfigButtonState('error');
    markStatus('error');
  }
  emit('sync-status', readiness);
  return readiness;
}

// Every sync button on the page carries data-sync-button and its idle label in data-idle-label.
export function paintSyncButtons() {
  for (const button of document.querySelectorAll('[data-sync-button]')) {
    button.disabled = readiness.syncing;
    if (readiness.syncing) {
      button.textContent = readiness.label || 'Syncing…';
      button.style.setProperty('--sync-fill', `${readiness.percent}%`);
      button.dataset.syncing = 'true';
    } else {
      button.textContent = button.dataset.idleLabel ?? button.textContent;
      button.style.removeProperty('--sync-fill');
      delete button.dataset.syncing;
    }
  }
}

export function beginSyncProgress() {
  Object.assign(readiness, { syncing: true, label: '', percent: 0 });
  setConfigButtonState('syncing');
  paintSyncButtons();
}

export function showSyncProgress(label) {
  readiness.label = String(label ?? '');
  readiness.percent = syncProgressPercent(label);
  paintSyncButtons();
}

export function endSyncProgress() {
  Object.assign(readiness, { syncing: false, label: '', percent: 0 });
  paintSyncButtons();
}

// SYNC and "Sync now": the in-app sync of the route; a tap while one runs is ignored.
export async function startInAppSync(routeNumber) {
  if (!syncRunner || readiness.syncing) return null;
  return syncRunner(routeNumber);
}
