// syncOfflineNow: the SYNC button's run of the shared sync sequence for this page's route, with
// each step kept for the debug overlay (Shift+D) and shown on every sync button; a successful
// sync reloads the route from what was just stored.

import { syncRouteOffline } from '../../../../shared/sync.js';
import { createSyncDebugRecord } from '../../../../shared/sync-debug.js';
import { TOVRIK_VERSION } from '../../../../shared/version.js';
import { saveRouteOffline } from '../offline-store.js';
import { page } from '../page/state.js';
import { beginSyncProgress, computeSyncStatus, endSyncProgress, readiness, setSyncRunner, showSyncProgress } from '../route/readiness.js';
import { loadUserWaypoints } from '../route/load-route.js';
import { dismissToast, showOfflineWarningToast } from '../ui/toast.js';
import { wireOfflineSection } from './config-offline-section.js';
import { registerOfflineWorker } from './worker.js';
import { markPrefetchDone, wirePrefetch } from './prefetch.js';
import { isDesktopHost } from '../../../../shared/host.js';

export const syncDebug = createSyncDebugRecord();

function serviceWorkerState() {
  if (!('serviceWorker' in navigator)) return 'unsupported';
  return navigator.serviceWorker.controller ? 'controlling' : 'registered, not controlling';
}

const failedText = (reason) => `Sync failed: ${reason || 'unknown error'} — press Shift+D for details`;

// The browser's online flag is not consulted: on some devices it stays false while the network
// works; the fetches succeed or fail on their own and their errors reach the overlay.
export async function syncOfflineNow(routeNumber = page.flags?.routeNumber) {
  if (readiness.syncing) return null;
  const attempt = syncDebug.startAttempt({
    route: routeNumber, side: 'driver', online: navigator.onLine, serviceWorker: serviceWorkerState(), host: isDesktopHost(),
  });
  beginSyncProgress();
  try {
    const result = await syncRouteOffline({
      routeNumber,
      supabase: page.client,
      deps: { saveRouteOffline },
      onProgress: (label) => {
        syncDebug.event(attempt, label);
        showSyncProgress(label);
      },
    });
    syncDebug.finish(attempt, { result });
    if (result.ok) {
      markPrefetchDone(); // the sync cached the tiles
      dismissToast();
      await loadUserWaypoints();
    } else {
      showOfflineWarningToast(failedText(result.reason));
    }
    return result;
  } catch (err) {
    syncDebug.finish(attempt, { error: err });
    showOfflineWarningToast(failedText(err?.message ?? String(err)));
    return { ok: false, reason: String(err?.message ?? err) };
  } finally {
    endSyncProgress();
    await computeSyncStatus();
  }
}

function overlayText() {
  return syncDebug.text({
    version: TOVRIK_VERSION,
    side: 'driver',
    href: location.href,
    online: navigator.onLine,
    serviceWorker: serviceWorkerState(),
    host: isDesktopHost(),
    userAgent: navigator.userAgent,
  });
}

const FLASH_MS = 1500;

// Shift+D shows and hides the overlay; its text is the support copy.
function toggleOverlay() {
  let overlay = document.getElementById('sync-debug-overlay');
  if (overlay) {
    overlay.remove();
    return;
  }
  overlay = document.createElement('section');
  overlay.id = 'sync-debug-overlay';
  overlay.className = 'sync-debug';
  overlay.innerHTML = `<div class="sync-debug-head"><strong>Sync debug</strong> <span class="sync-debug-hint">Shift+D to close</span>
    <span class="sync-debug-buttons"><button type="button" data-debug="copy">Copy all</button><button type="button" data-debug="clear">Clear</button><button type="button" data-debug="close" aria-label="Close">×</button></span></div>
    <div class="sync-debug-flash" role="status"></div><pre class="sync-debug-text"></pre>`;
  const text = overlay.querySelector('.sync-debug-text');
  const flash = (message) => {
    const box = overlay.querySelector('.sync-debug-flash');
    box.textContent = message;
    setTimeout(() => { if (box.textContent === message) box.textContent = ''; }, FLASH_MS);
  };
  text.textContent = overlayText();
  overlay.querySelector('[data-debug="copy"]').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(overlayText());
      flash('Copied ✓');
    } catch {
      flash('Copy failed');
    }
  });
  overlay.querySelector('[data-debug="clear"]').addEventListener('click', () => {
    syncDebug.clear();
    text.textContent = 'Cleared. Run a sync attempt to populate.';
  });
  overlay.querySelector('[data-debug="close"]').addEventListener('click', () => overlay.remove());
  document.body.append(overlay);
}

export function wireSyncNow() {
  void registerOfflineWorker();
  wireOfflineSection();
  wirePrefetch();
  setSyncRunner(syncOfflineNow);
  window.syncOfflineNow = syncOfflineNow;
  window._syncDebug = syncDebug;
  document.addEventListener('keydown', (event) => {
    if (!event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key !== 'D' || event.target?.closest?.('input, textarea, [contenteditable]')) return;
    toggleOverlay();
  });
}
