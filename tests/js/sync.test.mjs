// The offline sync sequence and readiness, run under node against loopback stand-ins of the OSRM
// server and the tile server (recorded answers), a real supabase-js client whose requests are
// recorded, and the page's cache store in memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import {
  buildTileUrlList,
  createSync,
  syncProgressPercent,
  tileSyncIsPartial,
  tilesReady,
  tilesForBbox,
  TILE_CACHE_NAME,
} from '../../web/shared/sync.js';
import { recordingClient } from './lib/recording-client.mjs';
import { memoryCaches } from './lib/memory-caches.mjs';

const osrmAnswer = fs.readFileSync(new URL('../fixtures/osrm/berlin-three-stops-geojson.json', import.meta.url), 'utf8');
const MONACO = { west: 7.4, south: 43.72, east: 7.44, north: 43.75 };

// What the stand-ins answer; each test sets what it needs.
const plan = { osrm: [], tileAnswer: () => [200, 'tile'], planet: true, requests: [] };
let origin;
let server;

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    plan.requests.push(url.pathname);
    if (url.pathname.startsWith('/route/v1/driving/')) {
      const step = plan.osrm.shift() ?? 'ok';
      if (step === 'hang') return; // never answers; the client's timer gives up
      if (step === 'ok') {
        res.setHeader('content-type', 'application/json');
        return res.end(osrmAnswer);
      }
      res.statusCode = step;
      return res.end('busy');
    }
    if (url.pathname === '/planet') {
      if (!plan.planet) {
        res.statusCode = 502;
        return res.end();
      }
      res.setHeader('content-type', 'application/json');
      return res.end(JSON.stringify({ tiles: [`${origin}/tiles/{z}/{x}/{y}.pbf`, 'http://other/{z}/{x}/{y}.pbf'] }));
    }
    const m = /^\/tiles\/(\d+)\/(\d+)\/(\d+)\.pbf$/.exec(url.pathname);
    const [status, body] = m ? plan.tileAnswer(Number(m[1]), Number(m[2]), Number(m[3])) : [200, 'asset'];
    res.statusCode = status;
    res.end(body);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  origin = `http://127.0.0.1:${server.address().port}`;
});

after(() => server.close());

function setup({ routeRow = null, rowAfterUpdate, waypoints = 3, host = null, timeouts } = {}) {
  plan.requests = [];
  plan.osrm = [];
  plan.planet = true;
  plan.tileAnswer = () => [200, 'tile'];
  let row = routeRow;
  const rows = Array.from({ length: waypoints }, (_, i) => ({
    id: `p${i}`,
    route_number: 12,
    sort_order: i,
    is_home: i === 1,
    lat: 52.517 + i / 100,
    lon: 13.388 + i / 100,
    photo_status: i === 0 ? 'found' : 'none',
    photo_url: `${origin}/photos/${i}.jpg`,
  }));
  const { client, requests } = recordingClient({
    respond: (r) => {
      const table = r.url.pathname.split('/').pop();
      if (table === 'map_routes' && r.method === 'PATCH') {
        row = rowAfterUpdate ?? { name: 'North loop', ...r.body };
        return { status: 200, body: [] };
      }
      if (table === 'map_routes') return { status: 200, body: row ? [row] : [] };
      if (table === 'map_published_waypoints') return { status: 200, body: rows };
      return null;
    },
  });
  const caches = memoryCaches();
  const sync = createSync({
    caches,
    getConfig: async () => ({ osrmUrl: origin, tileServer: origin }),
    host: host ?? { isDesktopHost: () => false, invoke: async () => null },
    setTimeout: timeouts ?? ((fn, ms) => setTimeout(fn, ms)),
  });
  const saved = [];
  const deps = { saveRouteOffline: async (...args) => saved.push(args) };
  return { sync, client, requests, caches, saved, deps, rows };
}

const fullRow = (bbox = MONACO) => ({ name: 'Monaco', polyline_coords: { type: 'LineString', coordinates: [] }, tile_bbox: bbox, osrm_response: { legs: [] } });

test('tile list of a known box: tiles at zooms 8 to 14, then style, TileJSON, sprites and glyphs', () => {
  const urls = buildTileUrlList(MONACO, 'https://t.example/planet/v1/{z}/{x}/{y}.pbf', 'https://t.example/');
  assert.equal(urls.length, 18 + 8);
  assert.deepEqual(urls.slice(0, 3), [
    'https://t.example/planet/v1/8/133/93.pbf',
    'https://t.example/planet/v1/9/266/186.pbf',
    'https://t.example/planet/v1/10/533/373.pbf',
  ]);
  assert.ok(urls.includes('https://t.example/planet/v1/14/8529/5974.pbf'));
  assert.deepEqual(urls.slice(18), [
    'https://t.example/styles/bright',
    'https://t.example/planet',
    'https://t.example/sprites/ofm_f384/ofm.json',
    'https://t.example/sprites/ofm_f384/ofm.png',
    'https://t.example/sprites/ofm_f384/ofm@2x.json',
    'https://t.example/sprites/ofm_f384/ofm@2x.png',
    'https://t.example/fonts/Noto Sans Regular/0-255.pbf',
    'https://t.example/fonts/Noto Sans Regular/256-511.pbf',
  ]);
  // z14 spans x 8528..8530 and y 5973..5975 for this box.
  assert.equal(tilesForBbox(MONACO, [14]).length, 9);
});

test('thresholds: 799 of 1000 tiles is missing, 800 ready; 5 of 40 failed is partial, 4 of 40 is not', () => {
  assert.equal(tilesReady({ cached: 799, total: 1000 }), false);
  assert.equal(tilesReady({ cached: 800, total: 1000 }), true);
  assert.equal(tilesReady({ cached: 0, total: 0 }), false);
  assert.equal(tileSyncIsPartial({ failed: 5, total: 40 }), true);
  assert.equal(tileSyncIsPartial({ failed: 4, total: 40 }), false);
});

test('button fill from the progress label', () => {
  const cases = [
    ['Caching tiles 30/120', 25],
    ['Caching photos 3/3', 100],
    ['Synced', 100],
    ['Synced (partial)', 100],
    ['Saving to device…', 25],
    ['Fetching waypoints…', 25],
    ['Computing route…', 8],
    ['Resolving tile server…', 8],
    ['Building reroute directions…', 8],
    ['OSRM slow, retrying (attempt 2)…', 0],
    ['Caching tiles 0/0', 0],
  ];
  for (const [label, pct] of cases) assert.equal(syncProgressPercent(label), pct, label);
});

test('a route without precomputed data: OSRM once, row updated, stops saved, tiles and photos cached', async () => {
  const { sync, client, requests, caches, saved, deps } = setup();
  const labels = [];
  // One tile answers 204 and one answers 200 with nothing in it.
  let z14 = 0;
  plan.tileAnswer = (z, x, y) => {
    if (z === 14 && ++z14 <= 2) return z14 === 1 ? [204, ''] : [200, ''];
    return [200, `tile ${z}/${x}/${y}`];
  };
  const result = await sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps, onProgress: (l) => labels.push(l) });

  const osrm = plan.requests.filter((p) => p.startsWith('/route/'));
  assert.equal(osrm.length, 1);
  // The loop ends at home (the row marked home, not the first).
  assert.ok(osrm[0].endsWith(';13.398,52.527'), osrm[0]);
  const patch = requests.find((r) => r.method === 'PATCH');
  assert.equal(patch.url.searchParams.get('route_number'), 'eq.12');
  assert.equal(patch.body.osrm_response.distance, 4723.9);
  assert.equal(patch.body.polyline_coords.coordinates.length, 208);
  const box = patch.body.tile_bbox;
  const line = JSON.parse(osrmAnswer).routes[0].geometry.coordinates;
  const lons = line.map((c) => c[0]);
  const lats = line.map((c) => c[1]);
  const extent = { west: Math.min(...lons) - 0.03, south: Math.min(...lats) - 0.03, east: Math.max(...lons) + 0.03, north: Math.max(...lats) + 0.03 };
  for (const key of Object.keys(extent)) assert.ok(Math.abs(box[key] - extent[key]) < 1e-9, `${key}: ${JSON.stringify(box)}`);

  assert.equal(saved.length, 1);
  const [routeNumber, rows, meta, osrm2] = saved[0];
  assert.equal(routeNumber, 12);
  assert.equal(rows.length, 3);
  assert.deepEqual(Object.keys(meta), ['name', 'polyline_coords', 'tile_bbox']);
  assert.equal(osrm2.distance, 4723.9);

  const cached = caches.entries(TILE_CACHE_NAME);
  const tiles = tilesForBbox(box);
  const empties = 2;
  assert.equal(result.ok, true, JSON.stringify(result));
  assert.equal(result.tileResult.failed, empties);
  assert.equal(result.tileResult.total, tiles.length + 8);
  assert.equal(cached.size, tiles.length + 8 - empties + 1, 'tiles, assets and the one found photo; no empty answer stored');
  assert.ok(result.tileResult.failures.every((f) => f.status === 204 || f.contentLength === '0'));
  assert.ok(cached.has(`${origin}/photos/0.jpg`));
  assert.ok(!cached.has(`${origin}/photos/1.jpg`));

  assert.deepEqual(labels.slice(0, 4), ['Computing route…', 'Fetching waypoints…', 'Saving to device…', 'Resolving tile server…']);
  assert.ok(labels.includes(`Caching tiles ${tiles.length + 8}/${tiles.length + 8}`));
  assert.ok(labels.includes('Caching photos 1/1'));
  assert.equal(labels.at(-1), 'Synced');

  // A second sync only tops up: cached addresses are not fetched again.
  plan.requests = [];
  await sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps });
  assert.equal(plan.requests.filter((p) => p.startsWith('/tiles/')).length, empties);
  assert.equal(plan.requests.filter((p) => p.startsWith('/route/')).length, 0, 'the stored route is used as it is');
});

test('more than a tenth of the tiles failing is a partial soft failure', async () => {
  const { sync, client, deps } = setup({ routeRow: fullRow() });
  let n = 0;
  plan.tileAnswer = () => (n++ % 5 === 0 ? [503, 'busy'] : [200, 'tile']);
  const labels = [];
  const result = await sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps, onProgress: (l) => labels.push(l) });
  assert.equal(result.ok, false);
  assert.equal(result.partial, true);
  const { done, failed, total } = result.tileResult;
  assert.equal(result.reason, `Only cached ${done}/${total} tiles (${failed} failed). Connection unstable; tap Sync now again to top up.`);
  assert.equal(labels.at(-1), 'Synced (partial)');
});

test('failures end the sync with their reasons', async (t) => {
  await t.test('one published stop', async () => {
    const { sync, client, deps } = setup({ waypoints: 1 });
    assert.deepEqual(await sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps }), { ok: false, reason: 'No waypoints published' });
  });
  await t.test('OSRM busy twice, then once', async () => {
    const { sync, client, deps } = setup();
    plan.osrm = [503, 503];
    const labels = [];
    const result = await sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps, onProgress: (l) => labels.push(l) });
    assert.equal(result.reason, 'OSRM unreachable: HTTP 503');
    assert.ok(labels.includes('OSRM slow, retrying (attempt 2)…'));
    plan.osrm = [503];
    const second = setup();
    plan.osrm = [503];
    assert.equal((await second.sync.syncRouteOffline({ routeNumber: 12, supabase: second.client, deps: second.deps })).ok, true);
  });
  await t.test('OSRM timing out', async () => {
    const fast = (fn, ms) => setTimeout(fn, ms === 60000 ? 30 : ms);
    const { sync, client, deps } = setup({ timeouts: fast });
    plan.osrm = ['hang', 'hang'];
    const result = await sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps });
    assert.equal(result.reason, `OSRM timed out after 60s (${new URL(origin).host} is overloaded; try again in a moment)`);
  });
  await t.test('precompute leaves the row incomplete', async () => {
    const { sync, client, deps } = setup({ rowAfterUpdate: { name: 'x', polyline_coords: {}, tile_bbox: null, osrm_response: {} } });
    assert.equal((await sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps })).reason, 'Route data still missing after precompute');
  });
  await t.test('the device store refuses', async () => {
    const { sync, client } = setup({ routeRow: fullRow() });
    const deps = { saveRouteOffline: async () => { throw new Error('QuotaExceededError'); } };
    assert.equal((await sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps })).reason, 'IndexedDB save failed: QuotaExceededError');
  });
  await t.test('no store given', async () => {
    const { sync, client } = setup();
    await assert.rejects(sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps: {} }), /deps.saveRouteOffline is required/);
  });
});

test('readiness: the four required items, tiles at 80 %, the routing graph optional in the host', async () => {
  const calls = [];
  const host = { isDesktopHost: () => true, invoke: async (cmd, args) => (calls.push([cmd, args]), false) };
  const { sync, client, deps, caches } = setup({ routeRow: fullRow(), host });
  plan.planet = false; // descriptor unreachable: the sync still succeeds, tiles stay missing
  const result = await sync.syncRouteOffline({ routeNumber: 12, supabase: client, deps });
  assert.equal(result.ok, true);
  assert.equal(result.tileResult.reason, 'Tile server unreachable');
  // The routing graph's box is the tile box widened by 0.08 degrees.
  const [cmd, args] = calls[0];
  assert.equal(cmd, 'build_routing_graph');
  const expected = { routeNumber: 12, south: 43.64, west: 7.32, north: 43.83, east: 7.52 };
  for (const [key, value] of Object.entries(expected)) assert.ok(Math.abs(args[key] - value) < 1e-9, `${key} ${args[key]}`);

  const offline = { hasWaypoints: true, hasOsrm: true, hasMeta: true, syncedAt: 1234 };
  const status = async () => sync.getRouteSyncStatus({ routeNumber: 12, deps: { getOfflineStatus: async () => offline, getTileBboxFromOffline: () => MONACO } });
  let s = await status();
  assert.deepEqual(s.missing, ['Map tiles']);
  assert.equal(s.items.find((i) => i.key === 'tiles').detail, '0/18');

  const cache = await caches.open(TILE_CACHE_NAME);
  const tiles = tilesForBbox(MONACO);
  for (const [z, x, y] of tiles.slice(0, 14)) await cache.put(`${origin}/tiles/${z}/${x}/${y}.pbf`, new Response('t'));
  await cache.put(`${origin}/raster/14/8529/5975.png`, new Response('t')); // a raster tile is not a vector tile
  assert.equal((await status()).allReady, false, '14 of 18 is below 80 %');
  const [z, x, y] = tiles[14];
  await cache.put(`${origin}/tiles/${z}/${x}/${y}.pbf`, new Response('t'));
  s = await status();
  assert.equal(s.allReady, true, '15 of 18 is ready');
  assert.deepEqual(s.tileStatus, { cached: 15, total: 18 });
  const reroute = s.items.at(-1);
  assert.deepEqual(reroute, { key: 'reroute', label: 'Reroute directions', ok: false, optional: true, detail: 'Optional — online fallback' });
  assert.deepEqual(s.items.map((i) => i.label), ['Waypoints', 'Directions', 'Route meta', 'Map tiles', 'Reroute directions']);

  const browser = setup({ routeRow: fullRow() }).sync;
  const none = await browser.getRouteSyncStatus({ routeNumber: 12, deps: { getOfflineStatus: async () => ({}) } });
  assert.deepEqual(none.missing, ['Waypoints', 'Directions', 'Route meta', 'Map tiles']);
  assert.deepEqual(none.items.at(-1), { key: 'reroute', label: 'Reroute directions', ok: true, detail: 'Desktop only' });
  assert.equal(none.items.find((i) => i.key === 'tiles').detail, '—');
  await assert.rejects(browser.getRouteSyncStatus({ routeNumber: 12 }), /deps.getOfflineStatus required/);
});
