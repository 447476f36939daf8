// Sync of a freshly published route in headless Chromium against tovrik-server, a loopback OSRM
// stand-in with a recorded answer and a loopback vector tile server: the route is computed once
// and stored on its row, the tiles land in the device's cache, the status items turn ready and
// the GO gate turns from SYNC to GO; with the stand-ins gone and the data service unreachable,
// the route still loads and starts from the device.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from './lib/team-data.mjs';
import { startMapServices } from './lib/map-services.mjs';
import { startOsrmStandIn } from './lib/osrm-standin.mjs';
import { GATE } from './lib/driver-gate.mjs';
import { tilesForBbox } from '../../web/shared/sync.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// A real answer for home, one stop and another (recorded; see the fixture's SOURCE.md).
const RECORDED = JSON.parse(fs.readFileSync(path.join(repoRoot, 'tests/fixtures/osrm/berlin-three-stops-geojson.json'), 'utf8'));
const TEAM = { login: 'spree', name: 'Spree Crew', password: 'spree crew pass' };
const POINTS = [{ lat: 52.517037, lon: 13.38886 }, { lat: 52.529407, lon: 13.397634 }, { lat: 52.523219, lon: 13.428555 }];
const SLOW_MS = 90000;

describe('route sync against loopback OSRM and tile stand-ins', () => {
  let osrm;
  let tiles;
  let server;
  let browser;
  let team;

  before(async () => {
    osrm = await startOsrmStandIn();
    osrm.answerWith(RECORDED);
    tiles = await startMapServices();
    server = await startServer({ env: { ...tiles.env, TOVRIK_OSRM_URL: osrm.origin } });
    await addTeam(server.dataDir, TEAM);
    team = await signInTeam(server, TEAM);
    // As published from the office: stops and a route row with nothing computed yet.
    await insertRows(team.client, 'map_routes', [{ route_number: 4, name: 'Spree loop', is_active: true, weekdays: [] }]);
    await insertRows(team.client, 'map_published_waypoints', POINTS.map((p, i) => ({
      route_number: 4, sort_order: i, is_home: i === 0, address: `${i + 1} Unter den Linden, Berlin`, nickname: i === 0 ? 'Yard' : '', ...p,
    })));
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    await osrm?.close();
    await tiles?.close();
  });

  test('SYNC computes and stores the route and its tiles; GO then works with every service gone', async () => {
    // No service worker: the tiles reach the cache through the sync alone.
    const { page, context, errors } = await openPage(browser, undefined, { contextOptions: { serviceWorkers: 'block' } });
    context.setDefaultTimeout(SLOW_MS);
    await storeTeamSession(page, server.origin, team);
    await page.goto(`${server.origin}/apps/tovrik/webapp/?route=4`);
    await page.waitForFunction(() => document.documentElement.dataset.syncStatus === 'needs-sync');
    await page.waitForSelector(`${GATE} [data-action="sync"]`);
    assert.equal(await page.textContent(`${GATE} .popup-amber`), 'Not fully synced (Directions, Map tiles) — sync before starting.');
    const items = () => page.$$eval('#config-offline-section .cfg-row[data-ok]', (rows) => rows.map((r) => r.textContent));
    assert.deepEqual(await items(), ['✓ Waypoints', '✗ Directions', '✓ Route meta', '✗ Map tiles—', '✓ Reroute directionsDesktop only']);

    await page.click(`${GATE} [data-action="sync"]`);
    await page.waitForSelector(`${GATE} [data-action="go"]`);
    assert.equal(await page.$(`${GATE} .popup-amber`), null);
    assert.equal(await page.getAttribute('#nav-config-toggle', 'data-state'), 'ready');

    // One sync request for the closed loop, home again at the end (the page's live request for
    // the drawn line asks for annotations too).
    const loop = [...POINTS, POINTS[0]].map((p) => `${p.lon},${p.lat}`).join(';');
    const asked = osrm.routeRequests().filter((r) => r.path === `/route/v1/driving/${loop}` && !r.query.annotations);
    assert.equal(asked.length, 1, JSON.stringify(osrm.routeRequests()));
    assert.deepEqual(asked[0].query, { overview: 'full', geometries: 'geojson', steps: 'true', continue_straight: 'true' });
    // The route row now holds the line, its box (the line's extent and 0.03 degrees) and the route.
    const { data: [row] } = await team.client.from('map_routes').select('polyline_coords,tile_bbox,osrm_response').eq('route_number', 4);
    const lons = RECORDED.routes[0].geometry.coordinates.map((c) => c[0]);
    assert.ok(Math.abs(row.tile_bbox.west - (Math.min(...lons) - 0.03)) < 1e-9, JSON.stringify(row.tile_bbox));
    assert.equal(row.osrm_response.distance, 4723.9);
    assert.equal(row.polyline_coords.coordinates.length, 208);
    // Every tile of the box at zooms 8 to 14 is on the device.
    const needed = tilesForBbox(row.tile_bbox).length;
    assert.deepEqual((await items()).slice(0, 4), ['✓ Waypoints', '✓ Directions', '✓ Route meta', `✓ Map tiles${needed}/${needed}`]);

    // Everything outside the page is gone: the stand-ins stop and the data service is cut off.
    await osrm.close();
    await tiles.close();
    await context.route(`${server.origin}/rest/**`, (route) => route.abort('internetdisconnected'));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.syncStatus === 'ready');
    assert.match(await page.textContent('#driver-truck-info'), /OFFLINE/);
    await page.click(`${GATE} [data-action="go"]`);
    await page.waitForFunction(() => window.__tovrikRouteActive === true);
    assert.equal(await page.textContent('#route-info'), '2.9 mi • ~10 min');
    await page.screenshot({ path: '/tmp/tovrik-synced-offline-run.png' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
