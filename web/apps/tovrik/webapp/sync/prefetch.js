// The background tile prefetch: once per page, after the route load has settled (its first sync
// status, so the checks and downloads never compete with the start), the service worker is asked
// to cache the route's tiles (PRECACHE_TILES), and the prefetch bar follows its progress. A
// successful in-app sync has cached them already, so it marks the prefetch done.

import { bboxOfLonLats, buildTileUrlList, isTileBbox, resolveTileTemplate } from '../../../../shared/sync.js';
import { el, on, page } from '../page/state.js';
import { computeSyncStatus } from '../route/readiness.js';

export const PREFETCH_CAP = 5000;
const BAR_REMOVE_MS = 2500;

let prefetchDone = false;

export function markPrefetchDone() {
  prefetchDone = true;
}

function prefetchBox(records) {
  if (isTileBbox(page.tileBbox)) return page.tileBbox;
  if (records.length < 2) return null;
  return bboxOfLonLats(records.map((r) => [r.lon, r.lat]));
}

export async function prefetchRouteTiles(records = page.records) {
  if (prefetchDone || !navigator.serviceWorker?.controller) return;
  const box = prefetchBox(records);
  if (!box) return;
  const { template, tileServer } = await resolveTileTemplate();
  if (!template || prefetchDone) return;
  const urls = buildTileUrlList(box, template, tileServer);
  if (urls.length > PREFETCH_CAP) {
    console.log(`Tile prefetch: ${urls.length} tiles exceeds cap, skipping`);
    return;
  }
  showPrefetchBar(0, urls.length);
  navigator.serviceWorker.controller.postMessage({ type: 'PRECACHE_TILES', urls });
  prefetchDone = true;
}

function showPrefetchBar(done, total) {
  let bar = el('prefetch-bar');
  if (!bar) {
    bar = document.createElement('div');
    bar.id = 'prefetch-bar';
    bar.className = 'prefetch-bar';
    bar.innerHTML = '<div class="prefetch-fill"></div><span class="prefetch-label"></span>';
    (el('map-wrapper') ?? document.body).append(bar);
  }
  const complete = total > 0 && done >= total;
  const pct = total > 0 ? Math.round((done / total) * 100) : 0;
  bar.querySelector('.prefetch-fill').style.width = `${complete ? 100 : pct}%`;
  bar.querySelector('.prefetch-label').textContent = complete ? 'Offline ready' : `Caching tiles… ${pct}%`;
  if (complete && !bar.dataset.leaving) {
    bar.dataset.leaving = 'true';
    setTimeout(() => bar.remove(), BAR_REMOVE_MS);
  }
}

function prefetchInBackground() {
  void prefetchRouteTiles().catch((err) => console.warn('[driver] tile prefetch failed:', err?.message ?? err));
}

export function wirePrefetch() {
  on('sync-status', prefetchInBackground);
  // On a first visit the worker may take control only after the route loaded.
  navigator.serviceWorker?.addEventListener('controllerchange', () => {
    if (page.records.length > 0) prefetchInBackground();
  });
  navigator.serviceWorker?.addEventListener('message', (event) => {
    const message = event.data ?? {};
    if (message.type === 'PRECACHE_PROGRESS' && el('prefetch-bar')) showPrefetchBar(message.done, message.total);
    if (message.type === 'PRECACHE_DONE') {
      if (el('prefetch-bar')) showPrefetchBar(message.total, message.total);
      // The tiles just cached may complete the route.
      void computeSyncStatus();
    }
  });
}
