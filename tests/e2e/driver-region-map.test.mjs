// The driver map from tovrik-server's own region in headless Chromium, with no tile service
// but the server: the demo region's streets, buildings and labels are drawn (glyph ranges and
// sprites from the server), sync caches the route's tiles and never a tile outside the data,
// and once the server is gone the service worker's cache still draws the map.
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openPage } from './lib/browser.mjs';
import { fileURLToPath } from 'node:url';
import { addTeam, startServer } from './lib/server.mjs';
import { signInTeam, storeTeamSession } from './lib/team-data.mjs';
import { seedMonacoLoop } from './lib/monaco-loop.mjs';
import { buildTileUrlList } from '../../web/shared/sync.js';

const TEAM = { login: 'harbour', name: 'Harbour Crew', password: 'harbour crew pass' };
const GL_ARGS = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'];
const LOADED_MACHINE_MS = 90000;
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const REGION = path.join(repoRoot, 'build', 'regions', 'monaco');
const BBOX = { west: 7.41, south: 43.72, east: 7.44, north: 43.75 };
const STREET_LAYERS = ['highway-minor', 'highway-secondary-tertiary', 'highway-primary', 'highway-trunk'];
const LABEL_LAYERS = ['highway-name-minor', 'highway-name-major', 'highway-name-path'];

// Pixels of a PNG screenshot counted in the page: road-label ink, building fill, road fill.
async function countPixels(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = new OffscreenCanvas(img.width, img.height);
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const { data } = g.getImageData(0, 0, img.width, img.height);
    const near = (i, [r, gg, b], tol) => Math.abs(data[i] - r) <= tol && Math.abs(data[i + 1] - gg) <= tol && Math.abs(data[i + 2] - b) <= tol;
    const out = { ink: 0, building: 0, road: 0, background: 0 };
    for (let i = 0; i < data.length; i += 4) {
      if (near(i, [0x77, 0x66, 0x55], 24)) out.ink += 1;
      else if (near(i, [0xdf, 0xdb, 0xd7], 8)) out.building += 1;
      else if (near(i, [0xff, 0xff, 0xff], 3)) out.road += 1;
      else if (near(i, [0xf8, 0xf4, 0xf0], 3)) out.background += 1;
    }
    return out;
  }, png.toString('base64'));
}

async function mapDrawn(page, layers) {
  await page.waitForFunction(async (ids) => {
    const { getMap } = await import('/apps/tovrik/webapp/map/driven-map.js');
    const map = getMap();
    return Boolean(map?.loaded()) && map.queryRenderedFeatures({ layers: ids }).length > 0;
  }, layers, { polling: 500 });
}

describe('driver map from the server region', { skip: !fs.existsSync(path.join(REGION, 'map', 'tiles.mbtiles')) && 'no demo region map (scripts/setup builds it)' }, () => {
  let server;
  let browser;
  let team;
  let page;
  let context;
  let errors;

  before(async () => {
    server = await startServer({ args: ['--region', REGION] });
    await addTeam(server.dataDir, TEAM);
    team = await signInTeam(server, TEAM);
    await seedMonacoLoop(server, team.client);
    browser = await launchChromium({ args: GL_ARGS });
    ({ page, context, errors } = await openPage(browser));
    context.setDefaultTimeout(LOADED_MACHINE_MS);
    await storeTeamSession(page, server.origin, team);
    await page.setViewportSize({ width: 1000, height: 700 });
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('the map draws streets, buildings and street names from the region', async () => {
    const config = await (await fetch(`${server.origin}/tovrik-config.json`)).json();
    assert.equal(config.tileServer, server.origin);
    assert.deepEqual(config.tileHosts, [new URL(server.origin).host]);

    await page.goto(`${server.origin}/apps/tovrik/webapp/?route=1`);
    await page.waitForFunction(() => document.documentElement.dataset.routeLoad);
    await page.evaluate(() => document.getElementById('arrival-popup')?.remove());
    await page.evaluate(async () => {
      const { getMap } = await import('/apps/tovrik/webapp/map/driven-map.js');
      getMap().jumpTo({ center: [7.4235, 43.7375], zoom: 16.5, bearing: 0, pitch: 0, padding: 0 });
    });
    await mapDrawn(page, STREET_LAYERS);
    // Labels are placed only once their glyph ranges have loaded and decoded.
    await mapDrawn(page, LABEL_LAYERS);
    // Only the base map in the picture: no popup, no geofence tint.
    await page.evaluate(async () => {
      document.getElementById('arrival-popup')?.remove();
      const { getMap } = await import('/apps/tovrik/webapp/map/driven-map.js');
      for (const id of ['arrival-radius-fill', 'arrival-radius-outline']) getMap().setLayoutProperty(id, 'visibility', 'none');
    });
    await page.waitForTimeout(800);
    const mapBox = await page.$eval('#map', (e) => e.getBoundingClientRect().toJSON());
    const png = await page.screenshot({ path: process.env.TOVRIK_SHOTS ? `${process.env.TOVRIK_SHOTS}/driver-region-map.png` : undefined, clip: mapBox });
    const names = await page.evaluate(async (ids) => {
      const { getMap } = await import('/apps/tovrik/webapp/map/driven-map.js');
      return [...new Set(getMap().queryRenderedFeatures({ layers: ids }).map((f) => f.properties.name ?? JSON.stringify(f.properties)))];
    }, LABEL_LAYERS);
    assert.ok(names.length >= 3, `street names drawn: ${names.join(', ')}`);
    const px = await countPixels(page, png);
    const total = mapBox.width * mapBox.height;
    assert.ok(px.road > total * 0.02, `road pixels ${px.road}`);
    assert.ok(px.building > total * 0.02, `building pixels ${px.building}`);
    assert.ok(px.ink > 150, `label ink pixels ${px.ink}`);
    assert.ok(px.background < total * 0.9, 'not a blank map');
    assert.deepEqual(errors.filter((e) => /glyph|sprite|tile|style/i.test(e)), []);
  });

  test('sync caches the route tiles, style, sprites and glyphs, but no tile outside the data', async () => {
    const result = await page.evaluate(() => window.syncOfflineNow(1));
    const tileJson = await (await fetch(`${server.origin}/planet`)).json();
    const urls = buildTileUrlList(BBOX, tileJson.tiles[0], server.origin);
    const statuses = await Promise.all(urls.map(async (u) => [u, (await fetch(u)).status]));
    const cached = new Set(await page.evaluate(async () => (await (await caches.open('tovrik-tiles-v3')).keys()).map((r) => r.url)));
    const empty = statuses.filter(([, s]) => s === 204).map(([u]) => u);
    const served = statuses.filter(([, s]) => s === 200).map(([u]) => u);
    assert.ok(served.length > 20, `${served.length} addresses answered`);
    assert.deepEqual(served.filter((u) => !cached.has(encodeURI(u)) && !cached.has(u)), [], 'every answered address is cached');
    assert.deepEqual(empty.filter((u) => cached.has(u)), [], 'no 204 tile is cached');
    assert.equal(statuses.filter(([, s]) => s !== 200 && s !== 204).length, 0);
    assert.equal(result.tileResult.failed, empty.length, JSON.stringify(result.tileResult.failures));
    assert.equal(result.ok, empty.length <= 0.1 * urls.length, result.reason);
  });

  test('with the server gone, the map draws from the service worker cache', async () => {
    await page.waitForFunction(() => Boolean(navigator.serviceWorker?.controller));
    await server.stop();
    const tile = await page.evaluate(async (origin) => {
      const { getMap } = await import('/apps/tovrik/webapp/map/driven-map.js');
      // Zoom 12.4 needs zoom-12 tiles, which the map has not asked for yet: only the cache has them.
      getMap().jumpTo({ center: [7.425, 43.735], zoom: 12.4 });
      const res = await fetch(`${origin}/planet/12/2132/1493.pbf`);
      return { status: res.status, size: (await res.arrayBuffer()).byteLength };
    }, server.origin);
    assert.equal(tile.status, 200);
    assert.ok(tile.size > 0);
    await mapDrawn(page, [...STREET_LAYERS, 'building', 'highway-motorway']);
    await page.screenshot({ path: process.env.TOVRIK_SHOTS ? `${process.env.TOVRIK_SHOTS}/driver-region-map-offline.png` : undefined });
  });
});
