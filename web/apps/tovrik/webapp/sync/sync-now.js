// syncOfflineNow: the SYNC button's run of the shared sync sequence for this page's route, with
// each step kept for the debug overlay (Shift+D); a successful sync reloads the route from the
// device so the run uses what was just stored.

import { syncRouteOffline } from '../../../../shared/sync.js';
import { createSyncDebugRecord } from '../../../../shared/sync-debug.js';
import { TOVRIK_VERSION } from '../../../../shared/version.js';
import { saveRouteOffline } from '../offline-store.js';
import { page } from '../page/state.js';
import { setSyncRunner } from '../route/readiness.js';
import { loadUserWaypoints } from '../route/load-route.js';
import { showOfflineWarningToast } from '../ui/toast.js';
import { wireOfflineSection } from './config-offline-section.js';
import { registerOfflineWorker } from './worker.js';
import { isDesktopHost } from '../../../../shared/host.js';

export const syncDebug = createSyncDebugRecord();

export async function syncOfflineNow(routeNumber = page.flags?.routeNumber) {
  const attempt = syncDebug.startAttempt({ route: routeNumber, side: 'driver' });
  try {
    const result = await syncRouteOffline({
      routeNumber,
      supabase: page.client,
      deps: { saveRouteOffline },
      onProgress: (label) => syncDebug.event(attempt, label),
    });
    syncDebug.finish(attempt, { result });
    if (result.ok) await loadUserWaypoints();
    else showOfflineWarningToast(result.reason);
    return result;
  } catch (err) {
    syncDebug.finish(attempt, { error: err });
    showOfflineWarningToast(`Sync failed: ${err?.message ?? err}`);
    return { ok: false, reason: String(err?.message ?? err) };
  }
}

function overlayText() {
  return syncDebug.text({
    version: TOVRIK_VERSION,
    side: 'driver',
    href: location.href,
    online: navigator.onLine,
    serviceWorker: navigator.serviceWorker?.controller ? 'controlling' : 'not controlling',
    host: isDesktopHost(),
    userAgent: navigator.userAgent,
  });
}

// Shift+D shows and hides the overlay; its text is the support copy.
function toggleOverlay() {
  let overlay = document.getElementById('sync-debug-overlay');
  if (overlay) {
    overlay.remove();
    return;
  }
  overlay = document.createElement('pre');
  overlay.id = 'sync-debug-overlay';
  overlay.textContent = overlayText();
  Object.assign(overlay.style, {
    position: 'fixed', inset: '24px', zIndex: 9999, margin: 0, padding: '16px', overflow: 'auto',
    background: 'rgba(15, 23, 42, 0.94)', color: '#e2e8f0', font: '12px/1.4 monospace', borderRadius: '8px',
    whiteSpace: 'pre-wrap',
  });
  document.body.append(overlay);
}

export function wireSyncNow() {
  void registerOfflineWorker();
  wireOfflineSection();
  setSyncRunner(syncOfflineNow);
  window.syncOfflineNow = syncOfflineNow;
  document.addEventListener('keydown', (event) => {
    if (!event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key !== 'D' || event.target?.closest?.('input, textarea, [contenteditable]')) return;
    toggleOverlay();
  });
}
