// The service worker beside the page: map tiles and curb photos from the cache when the network
// is gone. In a browser the page also lists the files it loaded once the worker runs, so a reload
// with no network still finds them; the desktop host serves the pages itself and never asks.

import { isDesktopHost } from '../../../../shared/host.js';
import { on } from '../page/state.js';

async function loaded() {
  if (document.readyState === 'complete') return;
  await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
}

// The list is sent once the route load has settled (its sync status is known), so keeping the
// files never competes with the start.
async function routeSettled() {
  if (document.documentElement.dataset.syncStatus) return;
  await new Promise((resolve) => {
    const off = on('sync-status', () => {
      off();
      resolve();
    });
  });
}

export async function registerOfflineWorker() {
  if (!('serviceWorker' in navigator)) return;
  try {
    await navigator.serviceWorker.register('sw.js');
  } catch (err) {
    console.warn('SW registration failed:', err?.message ?? err);
    return;
  }
  if (isDesktopHost()) return;
  const ready = await navigator.serviceWorker.ready;
  await loaded();
  await routeSettled();
  const urls = [location.href, ...performance.getEntriesByType('resource').map((entry) => entry.name)]
    .filter((url) => url.startsWith(location.origin));
  ready.active?.postMessage({ type: 'PRECACHE_ASSETS', urls });
}
