// The driver app's offline store (real IndexedDB) and its service worker (real Cache API) in
// headless Chromium. A loopback stand-in tile server is stopped to cut the network.
import assert from 'node:assert/strict';
import http from 'node:http';
import { once } from 'node:events';
import { after, before, describe, test } from 'node:test';
import { launchChromium } from './lib/browser.mjs';
import { serveWeb } from './lib/static-web.mjs';

const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>offline store</title></head>
<body><p id="marker">offline store test page</p>
<script type="module">
  import * as store from '/apps/tovrik/webapp/offline-store.js';
  window.store = store;
  window.swMessages = [];
  navigator.serviceWorker?.addEventListener('message', (e) => window.swMessages.push(e.data));
  window.storeReady = true;
</script></body></html>`;

// Tiles: /t/{z}/{x}/{y}.pbf answer a body, /t/empty/* 204, /t/zero/* 200 without content.
async function startTileServer(port = 0) {
  const server = http.createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    res.setHeader('access-control-allow-origin', '*');
    if (path.startsWith('/t/empty/')) {
      res.statusCode = 204;
      return res.end();
    }
    if (path.startsWith('/t/zero/')) return res.end('');
    res.setHeader('content-type', 'application/x-protobuf');
    res.end(`tile ${path}`);
  });
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  return {
    server,
    origin: `http://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    async close() {
      server.closeAllConnections();
      server.close();
      await once(server, 'close');
    },
  };
}

// Polls an async condition (page functions that return promises cannot be waited on directly).
async function until(condition, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error('condition not met in time');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

let browser;
let web;
let tiles;
let page;
let context;

// Changed by a test to stand for an edited page file.
const pages = {
  '/apps/tovrik/webapp/__kept__.js': { type: 'text/javascript', body: 'export const v = 1;' },
};

before(async () => {
  tiles = await startTileServer();
  web = await serveWeb({
    pages: Object.assign(pages, {
      '/apps/tovrik/webapp/__store_test__.html': PAGE,
      '/tovrik-config.json': { type: 'application/json', body: JSON.stringify({ tileHosts: [`127.0.0.1:${tiles.port}`] }) },
    }),
  });
  browser = await launchChromium();
  context = await browser.newContext();
  page = await context.newPage();
  await page.goto(`${web.origin}/apps/tovrik/webapp/__store_test__.html`);
  await page.waitForFunction(() => window.storeReady);
});

after(async () => {
  await browser?.close();
  await web?.close().catch(() => {});
  await tiles?.close().catch(() => {});
});

describe('offline store', () => {
  test('routes: status of a route never saved, an empty stop list, and a full save', async () => {
    const result = await page.evaluate(async () => {
      const never = await store.getOfflineStatus(77);
      await store.saveRouteOffline(78, [], { name: 'x' }, null);
      const empty = await store.getOfflineStatus(78);
      const written = await store.saveRouteOffline(79, [{ id: 'a' }], { name: 'y' }, { legs: [] });
      const full = await store.getOfflineStatus(79);
      const item = await store.loadRouteOffline(79);
      await store.clearRouteOffline(79);
      return { never, empty, full, written, item, cleared: await store.loadRouteOffline(79), noBox: await store.isDeviceFullySynced(79, null) };
    });
    assert.deepEqual(result.never, { hasWaypoints: false, hasOsrm: false, hasMeta: false, syncedAt: null });
    assert.equal(result.empty.hasWaypoints, false);
    assert.equal(result.empty.hasMeta, true);
    assert.equal(result.full.hasWaypoints && result.full.hasOsrm && result.full.hasMeta, true);
    assert.equal(typeof result.full.syncedAt, 'number');
    assert.deepEqual(result.written, result.full, 'a save answers the status of what it committed');
    assert.deepEqual(Object.keys(result.item), ['routeNumber', 'waypoints', 'meta', 'osrmResponse', 'syncedAt']);
    assert.equal(result.cleared, null);
    assert.equal(result.noBox, false);
  });

  test('outbox: seq order, delete by seq, sessions of items, discard of an older backlog', async () => {
    const result = await page.evaluate(async () => {
      const seqs = [];
      seqs.push(await store.enqueueOutbox('map_route_sessions', { id: 'old' }));
      seqs.push(await store.enqueueOutbox('map_truck_locations', { id: 'f1', session_id: 'old' }));
      seqs.push(await store.enqueueOutbox('map_route_sessions', { id: 'new' }));
      seqs.push(await store.enqueueOutbox('map_truck_locations', { id: 'f2', session_id: 'new' }));
      seqs.push(await store.enqueueOutbox('map_waypoint_pickup_events', { id: 'p1' }));
      const items = await store.getOutboxItems();
      const counts = [await store.outboxCount(), await store.outboxCountForSession('new'), await store.outboxCountExceptSession('new'), await store.outboxCountExceptSession(null)];
      const discarded = await store.discardOutboxExceptSession('new');
      const left = (await store.getOutboxItems()).map((i) => i.row.id);
      await store.deleteOutboxItems([]);
      await store.deleteOutboxItems((await store.getOutboxItems()).map((i) => i.seq));
      return { seqs, tables: items.map((i) => i.table), first: items[0], counts, discarded, left, after: await store.outboxCount() };
    });
    assert.deepEqual(result.seqs, [...result.seqs].sort((a, b) => a - b));
    assert.equal(result.first.row.id, 'old');
    assert.equal(typeof result.first.queuedAt, 'number');
    assert.deepEqual(result.counts, [5, 2, 3, 5]);
    assert.equal(result.discarded, 3);
    assert.deepEqual(result.left, ['new', 'f2']);
    assert.equal(result.after, 0);
  });

  test('GPS log: one item per fix id, ordered by time, cleared per session; a row without id fails', async () => {
    const result = await page.evaluate(async () => {
      const row = (id, s, t) => ({ id, session_id: s, recorded_at: t, lat: 1, lon: 2 });
      await store.appendGpsLog('s1', row('b', 's1', '2026-12-15T09:00:02.000Z'));
      await store.appendGpsLog('s1', row('a', 's1', '2026-12-15T09:00:01.000Z'));
      await store.appendGpsLog('s1', row('a', 's1', '2026-12-15T09:00:01.000Z'));
      await store.appendGpsLog('s2', row('c', 's2', '2026-12-15T09:00:00.000Z'));
      const ids = (await store.getGpsLog('s1')).map((r) => r.id);
      const count = await store.gpsLogCount('s1');
      await store.clearGpsLog('s1');
      let error = null;
      try {
        await store.appendGpsLog('s1', { lat: 1 });
      } catch (err) {
        error = err.message;
      }
      return { ids, count, afterClear: [await store.gpsLogCount('s1'), await store.gpsLogCount('s2')], error };
    });
    assert.deepEqual(result.ids, ['a', 'b']);
    assert.equal(result.count, 2);
    assert.deepEqual(result.afterClear, [0, 1]);
    assert.equal(result.error, 'appendGpsLog requires a row with a client id');
  });

  test('proof photos: a retake replaces the pending still and keeps its id', async () => {
    const result = await page.evaluate(async () => {
      const first = await store.enqueueProofOutbox({ id: 'p1', openKey: 's:w:left', capturedAt: 't1', image: 'one' });
      const retake = await store.enqueueProofOutbox({ id: 'p2', openKey: 's:w:left', capturedAt: 't2', image: 'two' });
      await store.markProofOutboxUploaded('p1', 'path/p1.jpg');
      const after = await store.enqueueProofOutbox({ id: 'p3', openKey: 's:w:left', capturedAt: 't3', image: 'three' });
      const items = await store.getProofOutboxItems();
      const count = await store.proofOutboxCount();
      await store.deleteProofOutboxItems(items.map((i) => i.id));
      return { first, retake, after, items, count };
    });
    assert.deepEqual(result.first, { id: 'p1', replaced: false });
    assert.deepEqual(result.retake, { id: 'p1', replaced: true });
    assert.deepEqual(result.after, { id: 'p3', replaced: false });
    const p1 = result.items.find((i) => i.id === 'p1');
    assert.deepEqual([p1.image, p1.replacedAt, p1.status, p1.storagePath], ['two', 't2', 'uploaded', 'path/p1.jpg']);
    assert.equal(result.count, 1);
  });

  test('an older database upgrades in place and keeps its routes', async () => {
    const other = await context.newPage();
    await other.goto(`${web.origin}/apps/tovrik/webapp/__store_test__.html`);
    await other.waitForFunction(() => window.storeReady);
    const result = await other.evaluate(async () => {
      await new Promise((resolve) => {
        const del = indexedDB.deleteDatabase('tovrik-offline');
        del.onsuccess = del.onerror = resolve;
      });
      await new Promise((resolve, reject) => {
        const open = indexedDB.open('tovrik-offline', 2);
        open.onupgradeneeded = () => {
          open.result.createObjectStore('routes', { keyPath: 'routeNumber' });
          open.result.createObjectStore('outbox', { keyPath: 'seq', autoIncrement: true });
        };
        open.onsuccess = () => {
          const tx = open.result.transaction('routes', 'readwrite');
          tx.objectStore('routes').put({ routeNumber: 5, waypoints: [{ id: 'x' }], meta: {}, osrmResponse: null, syncedAt: 1 });
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
        };
        open.onerror = () => reject(open.error);
      });
      const status = await store.getOfflineStatus(5);
      await store.appendGpsLog('s', { id: 'g', recorded_at: 't' });
      return { status, gps: await store.gpsLogCount('s'), proofs: await store.proofOutboxCount() };
    });
    await other.close();
    assert.equal(result.status.hasWaypoints, true);
    assert.equal(result.gps, 1);
    assert.equal(result.proofs, 0);
  });
});

describe('service worker', () => {
  before(async () => {
    await page.evaluate(async () => {
      await navigator.serviceWorker.register('sw.js');
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
      }
    });
  });

  const tileFetch = (url) =>
    page.evaluate(async (u) => {
      const r = await fetch(u);
      return { status: r.status, statusText: r.statusText, body: await r.text() };
    }, url);
  const cachedUrls = () => page.evaluate(async () => (await (await caches.open('tovrik-tiles-v3')).keys()).map((r) => r.url));

  test('tiles: network first and copied; 204 and empty answers never stored', async () => {
    const fresh = await tileFetch(`${tiles.origin}/t/14/1/2.pbf`);
    assert.deepEqual(fresh, { status: 200, statusText: 'OK', body: 'tile /t/14/1/2.pbf' });
    assert.equal((await tileFetch(`${tiles.origin}/t/empty/1.pbf`)).status, 204);
    assert.equal((await tileFetch(`${tiles.origin}/t/zero/1.pbf`)).status, 200);
    await until(async () => (await cachedUrls()).includes(`${tiles.origin}/t/14/1/2.pbf`));
    const urls = await cachedUrls();
    assert.ok(!urls.some((u) => u.includes('/t/empty/') || u.includes('/t/zero/')), urls.join(' '));
  });

  test('PRECACHE_TILES reports progress to the page and stores what it fetched', async () => {
    const list = Array.from({ length: 8 }, (_, i) => `${tiles.origin}/t/13/${i}/0.pbf`).concat(`${tiles.origin}/t/empty/2.pbf`);
    await page.evaluate((urls) => {
      window.swMessages.length = 0;
      navigator.serviceWorker.controller.postMessage({ type: 'PRECACHE_TILES', urls });
    }, list);
    await page.waitForFunction(() => window.swMessages.some((m) => m.type === 'PRECACHE_DONE'));
    const messages = await page.evaluate(() => window.swMessages);
    assert.deepEqual(messages, [
      { type: 'PRECACHE_PROGRESS', done: 6, total: 9 },
      { type: 'PRECACHE_PROGRESS', done: 9, total: 9 },
      { type: 'PRECACHE_DONE', total: 9, cached: 9 },
    ]);
    const urls = await cachedUrls();
    assert.equal(urls.filter((u) => u.includes('/t/13/')).length, 8);
    assert.ok(!urls.some((u) => u.includes('/t/empty/')));
  });

  test('offline: a cached tile is served, a missing one answers 504; other requests pass through', async () => {
    await page.evaluate(async () => {
      const loaded = performance.getEntriesByType('resource').map((e) => e.name);
      navigator.serviceWorker.controller.postMessage({ type: 'PRECACHE_ASSETS', urls: [location.href, ...loaded, '/rest/v1/map_routes'] });
    });
    await page.waitForFunction(() => window.swMessages.some((m) => m.type === 'PRECACHE_ASSETS_DONE'));
    await tiles.close();
    const cached = await tileFetch(`${tiles.origin}/t/14/1/2.pbf`);
    assert.deepEqual(cached, { status: 200, statusText: 'OK', body: 'tile /t/14/1/2.pbf' });
    const missing = await tileFetch(`${tiles.origin}/t/14/9/9.pbf`);
    assert.deepEqual(missing, { status: 504, statusText: 'Offline, no cached tile', body: '' });
    const assets = await page.evaluate(async () => (await (await caches.open('tovrik-assets-v1')).keys()).map((r) => new URL(r.url).pathname));
    assert.ok(!assets.includes('/rest/v1/map_routes'), 'data service answers are never kept as page files');
  });

  test('kept page files follow edits: a changed file replaces its copy, an unchanged one stays', async () => {
    const keep = () => page.evaluate(async () => {
      window.swMessages.length = 0;
      navigator.serviceWorker.controller.postMessage({ type: 'PRECACHE_ASSETS', urls: [new URL('__kept__.js', location.href).href] });
    }).then(() => page.waitForFunction(() => window.swMessages.some((m) => m.type === 'PRECACHE_ASSETS_DONE')));
    const kept = () => page.evaluate(async () => {
      const response = await (await caches.open('tovrik-assets-v1')).match(new URL('__kept__.js', location.href).href);
      return { body: await response.text(), tag: response.headers.get('etag'), answer: response.headers.get('x-answer') };
    });
    await keep();
    const first = await kept();
    assert.equal(first.body, 'export const v = 1;');
    await keep();
    assert.deepEqual(await kept(), first, 'the copy is not written again');
    pages['/apps/tovrik/webapp/__kept__.js'] = { type: 'text/javascript', body: 'export const v = 2;' };
    await keep();
    const edited = await kept();
    assert.equal(edited.body, 'export const v = 2;');
    assert.notEqual(edited.tag, first.tag);
  });

  test('a page whose server is gone reloads from the kept copy', async () => {
    await web.close();
    await page.goto(`${web.origin}/apps/tovrik/webapp/__store_test__.html?route=3`);
    await page.waitForFunction(() => window.storeReady);
    assert.equal(await page.textContent('#marker'), 'offline store test page');
  });
});
