// The one "sync a route for offline use" sequence, run by the driver app ("Sync now", SYNC) and
// by the admin console ("Sync route"), and the readiness check that gates GO. The data client and
// the offline store are passed in by each page; the network, the cache store, the host bridge and
// the deployment settings come from `createSync`'s environment (the platform's by default), so
// the whole sequence runs under node against stand-ins.

import { invoke as hostInvoke, isDesktopHost as hostPresent } from './host.js';
import { loadConfig } from './config.js';
import { mercatorX, mercatorY } from './web-mercator.js';

export const TILE_SYNC_ZOOMS = Object.freeze([8, 9, 10, 11, 12, 13, 14]);
export const TILE_CACHE_NAME = 'tovrik-tiles-v3';
// About 5.5 miles around the tile box: room for detours, small enough to download in the field.
export const ROUTING_GRAPH_BUFFER_DEG = 0.08;
export const SYNC_CONSTANTS = Object.freeze({ TILE_SYNC_ZOOMS, TILE_CACHE_NAME, ROUTING_GRAPH_BUFFER_DEG });
export const POLYLINE_BBOX_BUFFER_DEG = 0.03;
// The public OSRM server often needs 20 to 30 s under load, hence the long limit and one retry.
export const OSRM_TIMEOUT_MS = 60000;
export const OSRM_RETRY_ATTEMPTS = 2;
export const TILE_FETCH_TIMEOUT_MS = 10000;
export const TILE_FETCH_BATCH = 6;
export const PARTIAL_TILE_FAILURE_SHARE = 0.1;
export const READY_TILE_SHARE = 0.8;
export const MAX_RECORDED_FAILURES = 20;

const SPRITES = ['ofm.json', 'ofm.png', 'ofm@2x.json', 'ofm@2x.png'].map((f) => `/sprites/ofm_f384/${f}`);
const GLYPH_RANGE_STARTS = [0, 256];
const PHOTO_STATUSES = new Set(['found', 'manual']);

// ---- tile arithmetic (Web Mercator) --------------------------------------------------------

export function lonToTileX(lon, z) {
  const n = 2 ** z;
  return Math.min(n - 1, Math.max(0, Math.floor(mercatorX(lon) * n)));
}

export function latToTileY(lat, z) {
  const n = 2 ** z;
  return Math.min(n - 1, Math.max(0, Math.floor(mercatorY(lat) * n)));
}

export function isTileBbox(bbox) {
  return Boolean(bbox) && ['west', 'south', 'east', 'north'].every((k) => Number.isFinite(Number(bbox[k])));
}

// Every tile [z, x, y] of the box at the given zooms, x and y ranges inclusive.
export function tilesForBbox(bbox, zooms = TILE_SYNC_ZOOMS) {
  const tiles = [];
  if (!isTileBbox(bbox)) return tiles;
  for (const z of zooms) {
    const x0 = lonToTileX(Number(bbox.west), z);
    const x1 = lonToTileX(Number(bbox.east), z);
    const y0 = latToTileY(Number(bbox.north), z);
    const y1 = latToTileY(Number(bbox.south), z);
    for (let x = x0; x <= x1; x += 1) for (let y = y0; y <= y1; y += 1) tiles.push([z, x, y]);
  }
  return tiles;
}

export function widenBbox(bbox, deg) {
  return {
    west: Number(bbox.west) - deg,
    south: Number(bbox.south) - deg,
    east: Number(bbox.east) + deg,
    north: Number(bbox.north) + deg,
  };
}

// Extent of [lon, lat] pairs widened on every side, or null for no points.
export function bboxOfLonLats(coords, deg = POLYLINE_BBOX_BUFFER_DEG) {
  let box = null;
  for (const c of coords ?? []) {
    const [lon, lat] = c ?? [];
    if (!Number.isFinite(lon) || !Number.isFinite(lat)) continue;
    if (!box) box = { west: lon, south: lat, east: lon, north: lat };
    else {
      box.west = Math.min(box.west, lon);
      box.east = Math.max(box.east, lon);
      box.south = Math.min(box.south, lat);
      box.north = Math.max(box.north, lat);
    }
  }
  return box ? widenBbox(box, deg) : null;
}

function trimSlash(url) {
  return String(url ?? '').replace(/\/+$/, '');
}

// The tiles of the box at the sync zooms, then the style, TileJSON, sprites and glyphs of the
// tile server. The admin console and the driver app build the same list, so their caches agree.
export function buildTileUrlList(bbox, template, tileServer) {
  const urls = [];
  if (template) {
    for (const [z, x, y] of tilesForBbox(bbox)) {
      urls.push(template.replace('{z}', String(z)).replace('{x}', String(x)).replace('{y}', String(y)));
    }
  }
  const base = trimSlash(tileServer);
  urls.push(`${base}/styles/bright`, `${base}/planet`, ...SPRITES.map((p) => base + p));
  for (const r of GLYPH_RANGE_STARTS) urls.push(`${base}/fonts/Noto Sans Regular/${r}-${r + 255}.pbf`);
  return urls;
}

// "z/x/y" of a cached vector tile's address, or null. Counting by tile numbers lets readiness be
// known offline, without the TileJSON that names the template.
export function tileKeyOfUrl(url) {
  const m = /\/(\d+)\/(\d+)\/(\d+)\.(?:pbf|mvt)(?:[?#]|$)/.exec(String(url));
  return m ? `${m[1]}/${m[2]}/${m[3]}` : null;
}

// A download worth keeping: OK, not 204, and not empty. An empty tile stored as success would
// draw blank forever.
export function isStorableAnswer(response) {
  return Boolean(response?.ok) && response.status !== 204 && response.headers?.get?.('content-length') !== '0';
}

// ---- sync status shown on the buttons ---------------------------------------------------------

// Progress fill (0..100) of a sync button from the label it shows.
export function syncProgressPercent(label) {
  const text = String(label ?? '');
  const pair = /(\d+)\s*\/\s*(\d+)/.exec(text);
  if (pair && Number(pair[2]) > 0) {
    return Math.min(100, Math.max(0, Math.round((Number(pair[1]) / Number(pair[2])) * 100)));
  }
  const lower = text.toLowerCase();
  if (lower.includes('synced')) return 100;
  if (lower.includes('saving') || lower.includes('fetching')) return 25;
  if (lower.includes('computing') || lower.includes('resolving') || lower.includes('building')) return 8;
  return 0;
}

// ---- the sequence ---------------------------------------------------------------------------

function messageOf(err) {
  return String(err?.message ?? err ?? 'unknown error');
}

function defaultEnv() {
  return {
    fetch: (...args) => globalThis.fetch(...args),
    caches: () => globalThis.caches ?? null,
    host: { isDesktopHost: hostPresent, invoke: hostInvoke },
    getConfig: loadConfig,
    setTimeout: (...args) => globalThis.setTimeout(...args),
    clearTimeout: (...args) => globalThis.clearTimeout(...args),
    log: console,
  };
}

export function createSync(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const cacheStore = () => (typeof env.caches === 'function' ? env.caches() : env.caches);

  async function fetchWithTimeout(url, ms, reason) {
    const controller = new AbortController();
    let timedOut = false;
    const timer = env.setTimeout(() => {
      timedOut = true;
      controller.abort(new Error(reason));
    }, ms);
    try {
      return await env.fetch(url, { signal: controller.signal });
    } catch (err) {
      if (timedOut) {
        const e = new Error(reason);
        e.name = 'TimeoutError';
        throw e;
      }
      throw err;
    } finally {
      env.clearTimeout(timer);
    }
  }

  async function fetchPublishedWaypoints(client, routeNumber) {
    const { data, error } = await client
      .from('map_published_waypoints')
      .select('*')
      .eq('route_number', routeNumber)
      .order('sort_order', { ascending: true });
    if (error) throw new Error(error.message ?? String(error));
    return data ?? [];
  }

  async function requestOsrmRoute(points, onProgress) {
    const { osrmUrl } = await env.getConfig();
    const base = trimSlash(osrmUrl || 'https://router.project-osrm.org');
    const coords = points.map((p) => `${p.lon},${p.lat}`).join(';');
    const url = `${base}/route/v1/driving/${coords}?overview=full&geometries=geojson&steps=true&continue_straight=true`;
    let lastError = null;
    for (let attempt = 1; attempt <= OSRM_RETRY_ATTEMPTS; attempt += 1) {
      if (attempt > 1) onProgress?.(`OSRM slow, retrying (attempt ${attempt})…`);
      try {
        const response = await fetchWithTimeout(url, OSRM_TIMEOUT_MS, 'OSRM timed out after 60s');
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        return { answer: await response.json() };
      } catch (err) {
        lastError = err;
      }
    }
    if (lastError?.name === 'TimeoutError') {
      let server = base;
      try {
        server = new URL(base).host;
      } catch {
        // keep the configured text
      }
      return { reason: `OSRM timed out after 60s (${server} is overloaded; try again in a moment)` };
    }
    return { reason: `OSRM unreachable: ${messageOf(lastError)}` };
  }

  // Computes the closed loop of the route's published stops on the OSRM server and stores the
  // line, its tile box and the route object on the route row.
  async function precomputeRoutePolyline(client, routeNumber, onProgress) {
    let rows;
    try {
      rows = await fetchPublishedWaypoints(client, routeNumber);
    } catch (err) {
      return { ok: false, reason: `Waypoint fetch failed: ${messageOf(err)}` };
    }
    if (rows.length < 2) return { ok: false, reason: 'No waypoints published' };
    const home = rows.find((row) => row.is_home === true) ?? rows[0];
    const { answer, reason } = await requestOsrmRoute([...rows, home], onProgress);
    if (!answer) return { ok: false, reason };
    const route = answer?.code === 'Ok' ? answer.routes?.[0] : null;
    if (!route) return { ok: false, reason: 'OSRM returned no route' };
    const tileBbox = bboxOfLonLats(route.geometry?.coordinates);
    if (!tileBbox) return { ok: false, reason: 'Empty route geometry' };
    const { error } = await client
      .from('map_routes')
      .update({ polyline_coords: route.geometry, tile_bbox: tileBbox, osrm_response: route })
      .eq('route_number', routeNumber);
    if (error) return { ok: false, reason: `DB write failed: ${messageOf(error)}` };
    return { ok: true, tileBbox };
  }

  async function resolveTileTemplate() {
    const { tileServer } = await env.getConfig();
    if (!tileServer) return { template: null, tileServer: '' };
    try {
      const response = await fetchWithTimeout(`${trimSlash(tileServer)}/planet`, TILE_FETCH_TIMEOUT_MS, 'timed out');
      if (!response.ok) return { template: null, tileServer };
      const tileJson = await response.json();
      const template = Array.isArray(tileJson?.tiles) && typeof tileJson.tiles[0] === 'string' ? tileJson.tiles[0] : null;
      return { template, tileServer };
    } catch {
      return { template: null, tileServer };
    }
  }

  // Downloads one address into the cache unless it is there; gives null when stored or found,
  // else the failure record.
  async function cacheOne(cache, url) {
    if (await cache.match(url)) return null;
    try {
      const response = await fetchWithTimeout(url, TILE_FETCH_TIMEOUT_MS, 'Tile fetch timed out');
      const contentLength = response.headers?.get?.('content-length') ?? null;
      if (!isStorableAnswer(response)) return { url, status: response.status, contentLength };
      const body = await response.arrayBuffer();
      if (body.byteLength === 0) return { url, status: response.status, contentLength: '0' };
      await cache.put(url, new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers }));
      return null;
    } catch (err) {
      return { url, error: err?.name ?? 'Error', message: messageOf(err) };
    }
  }

  async function inBatches(items, work, afterBatch) {
    for (let i = 0; i < items.length; i += TILE_FETCH_BATCH) {
      const results = await Promise.all(items.slice(i, i + TILE_FETCH_BATCH).map(work));
      afterBatch(results);
    }
  }

  async function cacheTiles(tileBbox, onProgress) {
    const store = cacheStore();
    if (!store) return { ok: false, reason: 'Cache API unavailable', done: 0, failed: 0, total: 0, failures: [] };
    const { template, tileServer } = await resolveTileTemplate();
    if (!template) return { ok: false, reason: 'Tile server unreachable', done: 0, failed: 0, total: 0, failures: [] };
    const urls = buildTileUrlList(tileBbox, template, tileServer);
    const cache = await store.open(TILE_CACHE_NAME);
    const result = { ok: true, done: 0, failed: 0, total: urls.length, failures: [] };
    await inBatches(
      urls,
      (url) => cacheOne(cache, url),
      (outcomes) => {
        for (const failure of outcomes) {
          if (!failure) result.done += 1;
          else {
            result.failed += 1;
            if (result.failures.length < MAX_RECORDED_FAILURES) result.failures.push(failure);
          }
        }
        try {
          onProgress?.(result.done + result.failed, result.total, 'Caching tiles');
        } catch {
          // a progress callback never stops the download
        }
      },
    );
    return result;
  }

  async function cacheWaypointPhotos(rows, onProgress) {
    const urls = [...new Set((rows ?? []).filter((r) => PHOTO_STATUSES.has(r?.photo_status) && r.photo_url).map((r) => r.photo_url))];
    const store = cacheStore();
    if (!store || urls.length === 0) return { done: 0, total: urls.length };
    let done = 0;
    try {
      const cache = await store.open(TILE_CACHE_NAME);
      await inBatches(
        urls,
        (url) => cacheOne(cache, url),
        (outcomes) => {
          done += outcomes.length;
          try {
            onProgress?.(done, urls.length, 'Caching photos');
          } catch {
            // ignored, as for tiles
          }
        },
      );
    } catch {
      // photos are a nicety; a failure never fails the sync
    }
    return { done, total: urls.length };
  }

  async function getTileCacheStatus(tileBbox, zooms = TILE_SYNC_ZOOMS) {
    const needed = new Set(tilesForBbox(tileBbox, zooms).map(([z, x, y]) => `${z}/${x}/${y}`));
    const store = cacheStore();
    if (needed.size === 0 || !store) return { cached: 0, total: needed.size };
    const found = new Set();
    try {
      const cache = await store.open(TILE_CACHE_NAME);
      for (const request of await cache.keys()) {
        const key = tileKeyOfUrl(request.url ?? request);
        if (key && needed.has(key)) found.add(key);
      }
    } catch {
      // an unreadable cache counts as empty
    }
    return { cached: found.size, total: needed.size };
  }

  async function buildRoutingGraphForRoute(routeNumber, tileBbox) {
    if (!env.host.isDesktopHost()) return { ok: true, reason: 'Skipped: routing graphs are built by the desktop host only' };
    if (!isTileBbox(tileBbox)) return { ok: false, reason: 'No bbox' };
    const box = widenBbox(tileBbox, ROUTING_GRAPH_BUFFER_DEG);
    try {
      await env.host.invoke('build_routing_graph', { routeNumber: Number(routeNumber), south: box.south, west: box.west, north: box.north, east: box.east });
      return { ok: true };
    } catch (err) {
      return { ok: false, reason: `Reroute graph build failed: ${messageOf(err)}` };
    }
  }

  async function readRouteRow(client, routeNumber) {
    const { data, error } = await client
      .from('map_routes')
      .select('name, polyline_coords, tile_bbox, osrm_response')
      .eq('route_number', routeNumber)
      .limit(1);
    if (error) return null;
    return Array.isArray(data) ? data[0] ?? null : data ?? null;
  }

  async function syncRouteOffline({ routeNumber, supabase, deps = {}, onProgress } = {}) {
    if (typeof deps.saveRouteOffline !== 'function') throw new Error('syncRouteOffline: deps.saveRouteOffline is required');
    const progress = (label) => {
      try {
        onProgress?.(label);
      } catch {
        // the sequence never depends on its observer
      }
    };
    const fail = (reason, extra = {}) => ({ ok: false, reason, ...extra });

    progress('Computing route…');
    let route = await readRouteRow(supabase, routeNumber);
    if (!route?.osrm_response || !route?.polyline_coords || !route?.tile_bbox) {
      const pre = await precomputeRoutePolyline(supabase, routeNumber, progress);
      if (!pre.ok) return fail(pre.reason);
      if (typeof deps.refreshRouteMeta === 'function') {
        try {
          await deps.refreshRouteMeta(routeNumber);
        } catch {
          // the row is read again below in any case
        }
      }
      route = await readRouteRow(supabase, routeNumber);
      if (!route?.osrm_response || !route?.tile_bbox) return fail('Route data still missing after precompute');
    }

    progress('Fetching waypoints…');
    let rows;
    try {
      rows = await fetchPublishedWaypoints(supabase, routeNumber);
    } catch (err) {
      return fail(`Waypoint fetch failed: ${messageOf(err)}`);
    }

    progress('Saving to device…');
    try {
      const meta = { name: route.name ?? '', polyline_coords: route.polyline_coords ?? null, tile_bbox: route.tile_bbox ?? null };
      await deps.saveRouteOffline(routeNumber, rows, meta, route.osrm_response);
    } catch (err) {
      return fail(`IndexedDB save failed: ${messageOf(err)}`);
    }

    progress('Resolving tile server…');
    const tileResult = await cacheTiles(route.tile_bbox, (done, total) => progress(`Caching tiles ${done}/${total}`));
    await cacheWaypointPhotos(rows, (done, total) => progress(`Caching photos ${done}/${total}`));

    let rerouteResult = { ok: true, reason: 'Skipped: routing graphs are built by the desktop host only' };
    if (env.host.isDesktopHost()) {
      progress('Building reroute directions…');
      rerouteResult = await buildRoutingGraphForRoute(routeNumber, route.tile_bbox);
    }

    if (tileSyncIsPartial(tileResult)) {
      progress('Synced (partial)');
      return {
        ok: false,
        partial: true,
        reason: `Only cached ${tileResult.done}/${tileResult.total} tiles (${tileResult.failed} failed). Connection unstable; tap Sync now again to top up.`,
        tileResult,
        rerouteResult,
      };
    }
    progress('Synced');
    return { ok: true, partial: false, tileResult, rerouteResult };
  }

  // Readiness of a route on this device; recomputed every time, never stored.
  async function getRouteSyncStatus({ routeNumber, deps = {} } = {}) {
    if (typeof deps.getOfflineStatus !== 'function') throw new Error('getRouteSyncStatus: deps.getOfflineStatus required');
    const offline = await deps.getOfflineStatus(routeNumber);
    const tileBbox = typeof deps.getTileBboxFromOffline === 'function' ? await deps.getTileBboxFromOffline(routeNumber) : null;
    const tileStatus = tileBbox ? await getTileCacheStatus(tileBbox) : { cached: 0, total: 0 };
    const items = [
      { key: 'waypoints', label: 'Waypoints', ok: Boolean(offline?.hasWaypoints) },
      { key: 'directions', label: 'Directions', ok: Boolean(offline?.hasOsrm) },
      { key: 'meta', label: 'Route meta', ok: Boolean(offline?.hasMeta) },
      {
        key: 'tiles',
        label: 'Map tiles',
        ok: tilesReady(tileStatus),
        detail: tileStatus.total > 0 ? `${tileStatus.cached}/${tileStatus.total}` : '—',
      },
    ];
    if (env.host.isDesktopHost()) {
      let hasGraph = false;
      try {
        hasGraph = (await env.host.invoke('has_routing_graph', { routeNumber: Number(routeNumber) })) === true;
      } catch {
        hasGraph = false;
      }
      // Optional: the graph only helps a driver who leaves the route without a network.
      items.push({ key: 'reroute', label: 'Reroute directions', ok: hasGraph, optional: true, ...(hasGraph ? {} : { detail: 'Optional — online fallback' }) });
    } else {
      items.push({ key: 'reroute', label: 'Reroute directions', ok: true, detail: 'Desktop only' });
    }
    const missing = items.filter((item) => !item.optional && !item.ok).map((item) => item.label);
    return { items, allReady: missing.length === 0, missing, syncedAt: offline?.syncedAt ?? null, tileStatus };
  }

  return {
    fetchPublishedWaypoints,
    precomputeRoutePolyline,
    resolveTileTemplate,
    cacheTiles,
    cacheWaypointPhotos,
    getTileCacheStatus,
    buildRoutingGraphForRoute,
    syncRouteOffline,
    getRouteSyncStatus,
  };
}

// More than a tenth of the tiles failed: a soft failure, or the driver would see success over a
// half-blank map.
export function tileSyncIsPartial({ failed = 0, total = 0 }) {
  return total > 0 && failed / total > PARTIAL_TILE_FAILURE_SHARE;
}

// Enough of the route's tiles to drive on: at least 80 % of those needed.
export function tilesReady({ cached, total }) {
  return total > 0 && cached >= Math.ceil(READY_TILE_SHARE * total);
}

// The sequence on this page's own platform: its fetch, cache store, host bridge and settings.
export const {
  fetchPublishedWaypoints,
  precomputeRoutePolyline,
  resolveTileTemplate,
  cacheTiles,
  cacheWaypointPhotos,
  getTileCacheStatus,
  buildRoutingGraphForRoute,
  syncRouteOffline,
  getRouteSyncStatus,
} = createSync();
