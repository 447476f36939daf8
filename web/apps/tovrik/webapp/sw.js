// The driver app's service worker: map tiles and curb photos network-first with a cache fallback,
// a pre-cache of tile lists on request, and the page's own files for a browser that loses its
// network mid-run. Everything else passes through untouched.

const TILE_CACHE_NAME = 'tovrik-tiles-v3'; // the generation number evicts old tiles when raised
const ASSET_CACHE_NAME = 'tovrik-assets-v1';
const MAX_TILE_CACHE_ITEMS = 8000;
const PRECACHE_BATCH = 6;
const TRIM_EVERY_N_WRITES = 100; // about one write in a hundred trims the tile cache
const PHOTO_PATH = '/storage/v1/object/public/waypoint-photos/';
const DEFAULT_TILE_HOSTS = ['tiles.openfreemap.org', 'tile.openstreetmap.org', 'a.tile.openstreetmap.org', 'b.tile.openstreetmap.org'];
// Google's imagery may not be cached or stored under its terms.
const NEVER_CACHED_HOSTS = ['maps.googleapis.com', 'streetviewpixels-pa.googleapis.com'];
// tovrik-server can be the tile server, the data service and the pages' server at one address;
// there only its map paths are tiles.
const MAP_PATH_PREFIXES = ['/planet', '/styles/', '/sprites/', '/fonts/'];
// Paths of the data service when it serves the pages too: never page files.
const DATA_SERVICE_PREFIXES = ['rest/', 'auth/', 'storage/', 'functions/', 'realtime/'];

const WEB_ROOT = new URL('../../../', self.location.href);
// Pages whose own file came from the network: their files go straight to the network too, with
// no detour through this worker (about a hundred modules at every start). Forgotten when the
// worker stops; an unknown page's files are answered here, network first.
const ONLINE_PAGES_KEPT = 32;
const onlinePages = new Set();
// The tile hosts are a deployment setting; until the settings are read (each time the worker
// starts) requests wait for them.
let knownTileHosts = null;
let tileHostsPending = null;
let dataServiceHost = null;

function tileHosts() {
  if (!tileHostsPending) {
    tileHostsPending = fetch(new URL('tovrik-config.json', WEB_ROOT), { cache: 'no-store' })
      .then((response) => (response.ok ? response.json() : {}))
      .then((config) => {
        const hosts = Array.isArray(config?.tileHosts) && config.tileHosts.length > 0 ? config.tileHosts.map(String) : DEFAULT_TILE_HOSTS;
        try {
          dataServiceHost = config?.supabaseUrl ? new URL(config.supabaseUrl).host : null;
        } catch {
          dataServiceHost = null;
        }
        knownTileHosts = hosts;
        return hosts;
      })
      .catch(() => {
        tileHostsPending = null; // ask again next time
        return DEFAULT_TILE_HOSTS;
      });
  }
  return tileHostsPending;
}
tileHosts();

function isTileUrl(url, hosts) {
  if (NEVER_CACHED_HOSTS.includes(url.hostname)) return false;
  if (url.pathname.includes(PHOTO_PATH)) return true;
  if (!hosts.includes(url.host) && !hosts.includes(url.hostname)) return false;
  if (url.origin === self.location.origin || url.host === dataServiceHost) {
    return MAP_PATH_PREFIXES.some((prefix) => url.pathname.startsWith(prefix));
  }
  return true;
}

function isPageFile(request) {
  if (request.method !== 'GET') return false;
  const url = new URL(request.url);
  if (url.origin !== WEB_ROOT.origin || !url.pathname.startsWith(WEB_ROOT.pathname)) return false;
  const rest = url.pathname.slice(WEB_ROOT.pathname.length);
  return !DATA_SERVICE_PREFIXES.some((prefix) => rest.startsWith(prefix));
}

// Worth keeping: OK, not 204 and not declared empty. An empty tile stored as success would draw
// blank forever.
function isStorable(response) {
  return response.ok && response.status !== 204 && response.headers.get('content-length') !== '0';
}

async function trimTileCache() {
  const cache = await caches.open(TILE_CACHE_NAME);
  const keys = await cache.keys();
  const excess = keys.length - MAX_TILE_CACHE_ITEMS;
  for (let i = 0; i < excess; i += 1) await cache.delete(keys[i]);
}

async function storeTile(request, response) {
  const cache = await caches.open(TILE_CACHE_NAME);
  await cache.put(request, response);
  if (Math.random() * TRIM_EVERY_N_WRITES < 1) await trimTileCache();
}

async function answerTile(event) {
  try {
    const response = await fetch(event.request);
    if (isStorable(response)) event.waitUntil(storeTile(event.request, response.clone()).catch(() => {}));
    return response;
  } catch {
    const cached = await caches.match(event.request, { cacheName: TILE_CACHE_NAME });
    // Never an empty 200 or 204: the sync's download must be able to tell this from a tile.
    return cached ?? new Response(null, { status: 504, statusText: 'Offline, no cached tile' });
  }
}

// Page files: the network first, the kept copy when the network is gone. The copy is written
// only from the page's own list (precacheAssets). A desktop host never keeps one: it serves the
// pages itself.
async function answerPageFile(event) {
  const navigate = event.request.mode === 'navigate';
  try {
    const response = await fetch(event.request);
    if (navigate && event.resultingClientId) notePageOnline(event.resultingClientId);
    return response;
  } catch (err) {
    const cached = await caches.match(event.request, { cacheName: ASSET_CACHE_NAME, ignoreSearch: navigate });
    if (cached) return cached;
    throw err;
  }
}

function notePageOnline(clientId) {
  onlinePages.add(clientId);
  if (onlinePages.size <= ONLINE_PAGES_KEPT) return;
  const oldest = onlinePages.values().next().value;
  onlinePages.delete(oldest);
}

// A page file asked for by a page that came from the network, while the browser has a network.
function passesStraight(event) {
  return event.request.mode !== 'navigate' && onlinePages.has(event.clientId) && self.navigator.onLine !== false;
}

function stripSearch(href) {
  const url = new URL(href);
  url.search = '';
  url.hash = '';
  return url.href;
}

async function broadcast(message) {
  for (const client of await self.clients.matchAll({ includeUncontrolled: true, type: 'window' })) client.postMessage(message);
}

async function precacheTiles(urls) {
  const list = Array.isArray(urls) ? urls.map(String) : [];
  const cache = await caches.open(TILE_CACHE_NAME);
  let done = 0;
  for (let i = 0; i < list.length; i += PRECACHE_BATCH) {
    await Promise.all(
      list.slice(i, i + PRECACHE_BATCH).map(async (url) => {
        try {
          if (!(await cache.match(url))) {
            const response = await fetch(url);
            if (isStorable(response)) await cache.put(url, response);
          }
        } catch {
          // a missing tile is fetched again on the next pre-cache or on the road
        }
        done += 1;
      }),
    );
    await broadcast({ type: 'PRECACHE_PROGRESS', done, total: list.length });
  }
  await trimTileCache();
  await broadcast({ type: 'PRECACHE_DONE', total: list.length, cached: done });
}

// The page's own files, listed by the page after it loaded. Each is asked for again (a 304
// while unchanged) and written only when its tag differs from the kept one.
async function precacheAssets(urls) {
  const cache = await caches.open(ASSET_CACHE_NAME);
  let kept = 0;
  for (const href of Array.isArray(urls) ? urls : []) {
    try {
      const request = new Request(String(href));
      if (!isPageFile(request)) continue;
      const response = await fetch(request, { cache: 'no-cache' });
      if (response.ok) {
        // A page is kept without its query so any route's address reloads offline.
        const isPage = /(\.html|\/)$/.test(new URL(request.url).pathname);
        const key = isPage ? stripSearch(request.url) : request.url;
        const tag = response.headers.get('etag');
        const old = tag ? await cache.match(key) : undefined;
        if (!old || old.headers.get('etag') !== tag) await cache.put(key, response);
        kept += 1;
      }
    } catch {
      // best effort; the next load lists it again
    }
  }
  await broadcast({ type: 'PRECACHE_ASSETS_DONE', kept });
}

self.addEventListener('install', () => {
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) {
        if (name !== TILE_CACHE_NAME && name !== ASSET_CACHE_NAME) await caches.delete(name);
      }
      await self.clients.claim();
    })(),
  );
});

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  const url = new URL(event.request.url);
  if (knownTileHosts) {
    if (isTileUrl(url, knownTileHosts)) event.respondWith(answerTile(event));
    else if (isPageFile(event.request) && !passesStraight(event)) event.respondWith(answerPageFile(event));
    return;
  }
  if (isPageFile(event.request)) {
    if (!passesStraight(event)) event.respondWith(answerPageFile(event));
    return;
  }
  // Settings not read yet: decide once they are.
  event.respondWith(tileHosts().then((hosts) => (isTileUrl(url, hosts) ? answerTile(event) : fetch(event.request))));
});

self.addEventListener('message', (event) => {
  const message = event.data ?? {};
  if (message.type === 'PRECACHE_TILES') event.waitUntil(precacheTiles(message.urls));
  else if (message.type === 'PRECACHE_ASSETS') event.waitUntil(precacheAssets(message.urls));
});
