// Whether the route may start: every required item on the device. The offline-sync module
// installs the real check with setReadinessCheck; until then a loaded route counts as ready.
// Every recomputation re-evaluates an open GO gate in place.

import { emit, page } from '../page/state.js';

let check = async () => ({ ready: true, missing: [] });
let syncRunner = null;
export const readiness = { ready: true, missing: [], syncing: false };

export function setReadinessCheck(fn) {
  check = fn;
}

export function setSyncRunner(fn) {
  syncRunner = fn;
}

export async function computeSyncStatus() {
  try {
    const status = await check(page.flags.routeNumber);
    readiness.ready = Boolean(status?.ready);
    readiness.missing = Array.isArray(status?.missing) ? status.missing : [];
  } catch (err) {
    console.warn('[driver] sync status failed:', err);
    readiness.ready = false;
    readiness.missing = [];
    document.getElementById('nav-config-toggle').dataset.state = 'error';
  }
  emit('sync-status', readiness);
  return readiness;
}

// The SYNC button: an in-app sync of the route, which reloads the route when it succeeds.
export async function startInAppSync(routeNumber) {
  if (!syncRunner) return;
  readiness.syncing = true;
  emit('sync-status', readiness);
  try {
    await syncRunner(routeNumber);
  } finally {
    readiness.syncing = false;
    await computeSyncStatus();
  }
}
