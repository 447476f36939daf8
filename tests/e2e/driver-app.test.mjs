// The driver app in headless Chromium against a real tovrik-server with seeded routes and
// loopback tile and weather services: route load, today's stops, the mode chrome and its ways
// back, the GO gate, route notes, the "v" key, the offline start, a map that draws, and data
// texts that stay text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from './lib/team-data.mjs';
import { startMapServices } from './lib/map-services.mjs';
import { syncThenGo } from './lib/driver-gate.mjs';
import { formatLocalDate, weekdayCodeForDate } from '../../web/shared/scheduling.js';

const TEAM = { login: 'harbour', name: 'Harbour Crew', password: 'harbour crew pass' };
const HOSTILE = '<img src=x onerror="window.__owned=1">';
// WebGL through SwiftShader, so the map really draws.
const GL_ARGS = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'];
// Software WebGL on a busy machine can take long to show a first frame.
const LOADED_MACHINE_MS = 90000;

const HOME = { lat: 43.7384, lon: 7.4246 };
const STOPS = [
  { lat: 43.7396, lon: 7.4262 },
  { lat: 43.7405, lon: 7.4283 },
  { lat: 43.7391, lon: 7.4301 },
];

// A route object as the routing service answers it: one leg around the stops.
function routeObject(points) {
  const coordinates = points.map((p) => [p.lon, p.lat]);
  return {
    code: 'Ok',
    routes: [{
      distance: 3862.4, duration: 725, weight: 725, weight_name: 'duration',
      geometry: { type: 'LineString', coordinates },
      legs: [{
        distance: 3862.4, duration: 725, weight: 725, summary: '',
        steps: [{ distance: 3862.4, duration: 725, name: '', geometry: { type: 'LineString', coordinates }, maneuver: { type: 'depart', location: coordinates[0] } }],
      }],
    }],
  };
}

async function seed(client) {
  const [driver] = await insertRows(client, 'map_users', [{ name: 'Ana <b>', role: 'driver', active: true, phone: '', pin: '', is_simulator: false }]);
  const [truck] = await insertRows(client, 'map_trucks', [{ name: 'Truck 7', identifier: null, active: true, is_simulator: false }]);
  const today = new Date();
  const weekAgo = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 7, 12);
  await insertRows(client, 'map_routes', [
    {
      route_number: 1, name: 'Harbour loop', notes: `  Gate code ${HOSTILE}  `, is_active: true, weekdays: [], osrm_response: routeObject([HOME, ...STOPS, HOME]),
      polyline_coords: routeObject([HOME, ...STOPS, HOME]).routes[0].geometry, tile_bbox: { west: 7.394, south: 43.708, east: 7.461, north: 43.771 },
    },
    { route_number: 2, name: '', is_active: true, weekdays: [weekdayCodeForDate(today)] },
  ]);
  // A bulk insert writes null into a column some rows leave out, as PostgREST does: full rows.
  const row = (route, sort, extra) => ({
    route_number: route, sort_order: sort, is_home: false, address: `${sort} Quai Antoine, 98000 Monaco`,
    nickname: '', lat: HOME.lat, lon: HOME.lon, alert: '', service_colors: [], frequency: null, cadence_anchor_date: null, ...extra,
  });
  await insertRows(client, 'map_published_waypoints', [
    // The first row is home although it is not marked so.
    row(1, 0, { address: '1 Yard Rd, Monaco', nickname: 'Depot', ...HOME }),
    row(1, 1, { nickname: HOSTILE, alert: HOSTILE, ...STOPS[0], service_colors: ['#ef4444', '#22c55e', '#eab308'] }),
    row(1, 2, { nickname: 'Blue door', ...STOPS[1], service_colors: ['#22c55e'] }),
    row(1, 3, { ...STOPS[2] }),
    row(2, 0, { is_home: true }),
    // Three weekly stops are due; seven every other week, anchored on last week, are not.
    ...Array.from({ length: 10 }, (_, i) => row(2, i + 1, i < 3
      ? { frequency: 'weekly' }
      : { frequency: 'biweekly', cadence_anchor_date: formatLocalDate(weekAgo) })),
  ]);
  return { driverId: driver.id, truckId: truck.id };
}

describe('driver app in Chromium against tovrik-server', () => {
  let services;
  let server;
  let browser;
  let team;
  let ids;

  before(async () => {
    services = await startMapServices();
    server = await startServer({ env: services.env });
    await addTeam(server.dataDir, TEAM);
    team = await signInTeam(server, TEAM);
    ids = await seed(team.client);
    browser = await launchChromium({ args: GL_ARGS });
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    await services?.close();
  });

  // A signed-in browser profile on the driver app; waits for the route load to settle.
  async function openDriver(query, { context: given, viewport = { width: 1280, height: 800 }, geolocation, contextOptions } = {}) {
    let page;
    let errors = [];
    let context = given;
    if (context) page = await context.newPage();
    else {
      ({ page, errors, context } = await openPage(browser, undefined, { contextOptions }));
      context.setDefaultTimeout(LOADED_MACHINE_MS);
      await storeTeamSession(page, server.origin, team);
    }
    if (geolocation) {
      await context.grantPermissions(['geolocation'], { origin: server.origin });
      await context.setGeolocation(geolocation);
    }
    await page.setViewportSize(viewport);
    await page.goto(`${server.origin}/apps/tovrik/webapp/${query}`);
    await page.waitForFunction(() => document.documentElement.dataset.routeLoad);
    return { page, errors, context };
  }

  const text = (page, selector) => page.textContent(selector);

  test('no route in the address loads route 1: records, home first, labels, notes, the GO gate', async () => {
    const { page, errors, context } = await openDriver(`?driver=${ids.driverId}&truck=${ids.truckId}`);
    await page.waitForSelector('#arrival-popup[data-purpose="route-start"]');
    assert.equal(await text(page, '#driver-truck-info'), 'Ana <b> · Truck 7');
    assert.equal(await text(page, '#route-info'), '2.4 mi • ~12 min');
    assert.equal(await text(page, '#app-version'), 'v4.184');
    // The list: three stops, then home (the unmarked first row).
    const rows = await page.$$eval('#waypoint-list .stop-row', (els) => els.map((e) => [e.querySelector('.stop-chip').textContent, e.getAttribute('aria-label')]));
    assert.deepEqual(rows.map((r) => r[0]), ['1', '2', '3', 'H']);
    assert.equal(rows[1][1], 'Stop 2: 2 Quai Antoine, 98000 Monaco');
    // Markers: home "H" in the home colour, stops numbered; three services make three bands.
    const markers = await page.$$eval('.stop-marker', (els) => els.map((e) => [e.textContent, e.style.background]));
    assert.deepEqual(markers.map((m) => m[0]), ['H', '1', '2', '3']);
    assert.match(markers[0][1], /rgb\(29, 78, 216\)/);
    assert.match(markers[1][1], /linear-gradient\(135deg, rgb\(239, 68, 68\) 0%, rgb\(239, 68, 68\) 33%, rgb\(34, 197, 94\) 33%/);
    assert.equal(await page.$$eval('.stop-marker.has-alert', (els) => els.length), 1);

    // The gate: route name, the notes, BACK and GO (after a sync); no amber line for a ready route.
    await syncThenGo(page);
    const gate = await page.$('#arrival-popup');
    assert.equal(await gate.$eval('.popup-title', (e) => e.textContent), 'Ready to start Harbour loop');
    assert.equal(await gate.$eval('.popup-notes', (e) => e.textContent), `Gate code ${HOSTILE}`);
    assert.deepEqual(await gate.$$eval('button', (els) => els.map((e) => e.textContent)), ['BACK', 'GO →']);
    assert.equal(await gate.$('.popup-amber'), null);

    // NOTES replaces the gate; CLOSE leaves no popup.
    assert.equal(await page.$eval('#route-notes-btn', (e) => e.hidden), false);
    await page.evaluate(() => document.getElementById('route-notes-btn').click());
    await page.waitForSelector('#arrival-popup[data-purpose="route-notes"]');
    assert.equal(await text(page, '#arrival-popup .popup-title'), 'Harbour loop notes');
    await page.click('#arrival-popup [data-action="close"]');
    await page.waitForFunction(() => !document.getElementById('arrival-popup'));

    // A tap on the map before the start brings the gate back; GO starts the run.
    await page.mouse.click(900, 500);
    await page.waitForSelector('#arrival-popup[data-purpose="route-start"]');
    await page.click('#arrival-popup [data-action="go"]');
    await page.waitForFunction(() => window.__tovrikRouteActive === true && !document.getElementById('arrival-popup'));
    assert.equal(await page.isVisible('#drive-hud'), true);
    assert.equal(await text(page, '#hud-stop'), `Stop 1 of 4 • ${HOSTILE}`);

    // Nothing from data became markup.
    assert.equal(await page.evaluate(() => window.__owned ?? null), null);
    assert.equal(await page.$$eval('#waypoint-list img, #arrival-popup img, .stop-marker img', (els) => els.length), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('today\'s stops on a weekday route, and a blank route name', async () => {
    const { page, context } = await openDriver(`?route=2&driver=${ids.driverId}`);
    const day = weekdayCodeForDate(new Date());
    assert.equal(await text(page, '#driver-truck-info'), `Ana <b> · 3/10 stops today (${day})`);
    assert.equal(await page.$$eval('#waypoint-list .stop-row', (els) => els.length), 4);
    await page.waitForSelector('#arrival-popup');
    assert.equal(await text(page, '#arrival-popup .popup-title'), 'Ready to start Route 2');
    assert.equal(await page.$eval('#route-notes-btn', (e) => e.hidden), true);
    await context.close();
  });

  test('an unknown route shows no stops and no gate; with no service and no copy the page stays empty', async () => {
    const { page, context } = await openDriver('?route=99');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.routeLoad), 'loaded');
    assert.equal(await text(page, '#waypoint-list'), 'No waypoints loaded');
    await page.waitForTimeout(600); // past the start prompt's delay
    assert.equal(await page.$('#arrival-popup'), null);

    await context.route(`${server.origin}/rest/**`, (route) => route.abort('internetdisconnected'));
    const dead = await openDriver('?route=98', { context });
    assert.equal(await dead.page.evaluate(() => document.documentElement.dataset.routeLoad), 'empty');
    await dead.page.waitForTimeout(600);
    assert.equal(await dead.page.$('#arrival-popup'), null);
    assert.equal(await text(dead.page, '#waypoint-list'), '');
    await context.close();
  });

  test('mode chrome and the ways back', async () => {
    const cases = [
      [`?route=1&sim=1&driver=${ids.driverId}`, 'simulator', '← Admin', '/admin/?route=1'],
      ['?route=1&capture=1', 'capture order', '← Admin', '/admin/?route=1'],
      [`?route=1&capture=1&capsrc=driver&driver=${ids.driverId}&truck=${ids.truckId}`, 'capture order', '← Routes',
        `/index.html?driver=${ids.driverId}&truck=${ids.truckId}`],
    ];
    const opened = await openPage(browser);
    opened.context.setDefaultTimeout(LOADED_MACHINE_MS);
    await storeTeamSession(opened.page, server.origin, team);
    for (const [query, badge, linkText, target] of cases) {
      const { page } = await openDriver(query, { context: opened.context });
      assert.equal(await text(page, '.mode-badge'), badge, query);
      const link = await page.$('.mode-link');
      assert.equal(await link.textContent(), linkText);
      const href = new URL(await link.evaluate((a) => a.href));
      assert.equal(`${href.pathname}${href.search}`, target, query);
      assert.equal(await page.$eval('#app-title', (a) => a.hasAttribute('href')), false);
      if (query.includes('capture')) {
        await page.waitForTimeout(600);
        assert.equal(await page.$('#arrival-popup'), null, 'capture mode shows no GO gate');
      }
      await page.close();
    }
    // A capture run from the admin console returns there with its session.
    const { page } = await openDriver('?route=1&capture=1', { context: opened.context });
    await page.evaluate(() => { window.__tovrikSessionId = 'sess-1'; window.returnToRouteList(); });
    await page.waitForURL(/\/admin\//);
    assert.equal(new URL(page.url()).search, '?route=1&captureReturn=1&captureSession=sess-1');
    // A normal run goes back to the launcher with driver and truck.
    const normal = await openDriver(`?route=1&driver=${ids.driverId}&truck=${ids.truckId}`, { context: opened.context });
    await normal.page.click('#arrival-popup [data-action="back"]');
    await normal.page.waitForURL(/\/index\.html/);
    assert.equal(new URL(normal.page.url()).search, `?driver=${ids.driverId}&truck=${ids.truckId}`);
    await opened.context.close();
  });

  test('a route not on the device: SYNC with the amber line, a refused start, then Sync now turns the gate to GO', async () => {
    // No service worker, so no background prefetch fills the tiles behind the test's back.
    const { page, context } = await openDriver('?route=1', { contextOptions: { serviceWorkers: 'block' } });
    await page.waitForFunction(() => document.documentElement.dataset.syncStatus === 'needs-sync');
    const gate = await page.waitForSelector('#arrival-popup[data-purpose="route-start"] [data-action="sync"]').then(() => page.$('#arrival-popup'));
    // The route load stored stops, directions and meta; only the map tiles are missing.
    assert.equal(await gate.$eval('.popup-amber', (e) => e.textContent), 'Not fully synced (Map tiles) — sync before starting.');
    assert.equal(await gate.$eval('[data-action="sync"]', (e) => [e.textContent, e.title].join('|')), 'SYNC|Route not fully synced — sync now to start');
    assert.equal(await page.getAttribute('#nav-config-toggle', 'data-state'), 'needs-sync');
    await page.screenshot({ path: '/tmp/tovrik-gate-sync.png' });
    await page.evaluate(() => window.startRoute());
    assert.equal(await text(page, '.driver-toast-offline'), 'Route not synced (Map tiles). Tap SYNC to start.');
    assert.equal(await page.$eval('#offline-footer', (e) => e.hidden), false);
    assert.equal(await page.evaluate(() => window.__tovrikRouteActive), false);
    assert.equal(await text(page, '#config-status-head'), '○ NEEDS SYNC');
    const items = () => page.$$eval('#config-offline-section .cfg-row[data-ok]', (rows) => rows.map((r) => r.textContent));
    assert.deepEqual(await items(), ['✓ Waypoints', '✓ Directions', '✓ Route meta', '✗ Map tiles0/25', '✓ Reroute directionsDesktop only']);
    await page.screenshot({ path: '/tmp/tovrik-config-needs-sync.png' });

    // Sync now: the buttons show the steps; the tiles arrive and the gate turns to GO in place.
    const labels = [];
    await page.exposeFunction('noteSyncLabel', (label) => labels.push(label));
    await page.evaluate(() => new MutationObserver(() => {
      const button = document.querySelector('#arrival-popup [data-sync-button]');
      if (button?.dataset.syncing) window.noteSyncLabel(`${button.textContent}|${button.style.getPropertyValue('--sync-fill')}`);
    }).observe(document.getElementById('arrival-popup'), { subtree: true, childList: true, characterData: true, attributes: true }));
    await page.click('#cfg-sync-now');
    await page.waitForSelector('#arrival-popup[data-purpose="route-start"] [data-action="go"]');
    assert.equal(await gate.$('.popup-amber'), null);
    // The sheet steps aside for GO and the stale warning goes; CONFIG opens the sheet again (the
    // gate's overlay covers the bar).
    assert.equal(await page.$eval('#offline-footer', (e) => e.hidden), true);
    assert.equal(await page.$('.driver-toast-offline'), null);
    await page.screenshot({ path: '/tmp/tovrik-gate-go.png' });
    await page.evaluate(() => document.getElementById('nav-config-toggle').click());
    await page.waitForSelector('#config-offline-section h3');
    assert.equal(await page.getAttribute('#nav-config-toggle', 'data-state'), 'ready');
    assert.ok(labels.includes('Computing route…|8%'), labels.join(', '));
    assert.ok(labels.some((l) => /^Caching tiles \d+\/\d+\|\d+%$/.test(l)), labels.join(', '));
    assert.equal(await text(page, '#config-status-head'), '● CONFIG READY');
    assert.match((await items())[3], /^✓ Map tiles(\d+)\/\1$/);
    assert.match(await text(page, '#config-offline-section'), /Synced 0m ago/);
    assert.equal(await page.$('#cfg-sync-now'), null, 'a ready route offers no Sync now');
    await page.screenshot({ path: '/tmp/tovrik-config-ready.png' });
    await page.click('#config-close');
    await gate.$eval('[data-action="go"]', (b) => b.click());
    await page.waitForFunction(() => window.__tovrikRouteActive === true);

    // The tiles stay, but the route's copy is gone and the load cannot write it again: the gate
    // must not call that ready.
    await page.evaluate(async () => (await import('./offline-store.js')).clearRouteOffline(1));
    await context.addInitScript(() => {
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (...args) {
        if (this.name === 'routes') throw new DOMException('disk full', 'QuotaExceededError');
        return put.apply(this, args);
      };
    });
    await page.reload();
    await page.waitForSelector('#arrival-popup[data-purpose="route-start"] [data-action="sync"]');
    assert.equal(await text(page, '#arrival-popup .popup-amber'), 'Not fully synced (Waypoints, Directions, Route meta) — sync before starting.');
    await context.close();
  });

  test('a page its service worker controls pre-caches the route\'s tiles: the bar runs to "Offline ready" and GO comes without a sync', async () => {
    const opened = await openPage(browser);
    opened.context.setDefaultTimeout(LOADED_MACHINE_MS);
    await storeTeamSession(opened.page, server.origin, team);
    await opened.context.addInitScript(() => {
      window.__barTexts = [];
      new MutationObserver(() => {
        const text = document.getElementById('prefetch-bar')?.textContent;
        if (text && window.__barTexts.at(-1) !== text) window.__barTexts.push(text);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    const { page } = await openDriver('?route=1', { context: opened.context });
    await page.waitForSelector('#arrival-popup[data-purpose="route-start"] [data-action="go"]');
    const texts = await page.evaluate(() => window.__barTexts);
    assert.equal(texts.at(-1), 'Offline ready');
    assert.ok(texts.slice(0, -1).every((t) => /^Caching tiles… \d+%$/.test(t)), texts.join(', '));
    assert.equal(await page.evaluate(() => window._syncDebug.attempts.length), 0, 'no in-app sync ran');
    await page.waitForSelector('#prefetch-bar', { state: 'detached' });
    await opened.context.close();
  });

  test('"v" toggles the version history, but not while typing', async () => {
    const { page, context } = await openDriver('?route=99');
    await page.keyboard.press('v');
    assert.equal(await page.isVisible('#version-panel'), true);
    await page.keyboard.press('V');
    assert.equal(await page.isHidden('#version-panel'), true);
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'typed';
      document.body.append(input);
    });
    await page.focus('#typed');
    await page.keyboard.type('vv v');
    assert.equal(await page.isHidden('#version-panel'), true);
    assert.equal(await page.inputValue('#typed'), 'vv v');
    await context.close();
  });

  test('offline start runs from the stored copy and says OFFLINE', async () => {
    const { page, context } = await openDriver(`?route=1&driver=${ids.driverId}&truck=${ids.truckId}`);
    // The data service is unreachable from here on.
    await context.route(`${server.origin}/rest/**`, (route) => route.abort('internetdisconnected'));
    const offline = await openDriver(`?route=1&driver=${ids.driverId}&truck=${ids.truckId}`, { context });
    assert.equal(await text(offline.page, '#driver-truck-info'), 'Ana <b> · Truck 7 · OFFLINE');
    assert.equal(await text(offline.page, '#route-info'), '2.4 mi • ~12 min');
    assert.equal(await offline.page.$$eval('.stop-marker', (els) => els.length), 4);
    await offline.page.waitForSelector('#arrival-popup[data-purpose="route-start"]');
    await page.close();
    await context.close();
  });

  test('the map draws the route and markers; a fix moves the truck and fills the texts', async () => {
    const { page, context } = await openDriver('?route=1', { geolocation: { latitude: STOPS[0].lat, longitude: STOPS[0].lon, accuracy: 8 } });
    await page.waitForSelector('.user-marker');
    await page.waitForFunction(() => document.getElementById('nav-weather').textContent !== '--');
    assert.equal(await text(page, '#nav-weather'), '57°F Overcast');
    assert.notEqual(await text(page, '#nav-gps'), 'GPS --');
    const forecast = services.requests.find((u) => u.pathname === '/v1/forecast');
    assert.equal(forecast.searchParams.get('latitude'), String(STOPS[0].lat));
    assert.equal(forecast.searchParams.get('temperature_unit'), 'fahrenheit');
    assert.ok(services.requests.some((u) => u.pathname === '/planet'), 'the style asks the configured tile server');
    // The fix framed the truck 74 % down the map.
    const arrow = await page.$eval('.user-marker', (e) => { const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
    const mapBox = await page.$eval('#map', (e) => e.getBoundingClientRect().toJSON());
    assert.ok(Math.abs(arrow[1] - 0.74 * 800) < 4, `arrow at ${arrow[1]}`);
    assert.ok(Math.abs(arrow[0] - (mapBox.x + mapBox.width / 2)) < 4);

    await page.evaluate(() => document.getElementById('arrival-popup')?.remove());
    // Software WebGL draws late on a busy machine: wait until the line is on screen, and idle.
    await page.waitForFunction(async () => {
      const { getMap, isRouteLineDrawn, readRouteLine } = await import('/apps/tovrik/webapp/map/driven-map.js');
      return getMap().loaded() && (await readRouteLine('route-current')).length > 0 && isRouteLineDrawn('route-current');
    }, null, { polling: 500 });
    await page.waitForTimeout(500);
    const png = await page.screenshot({ path: process.env.TOVRIK_SHOTS ? `${process.env.TOVRIK_SHOTS}/driver-map.png` : undefined, clip: mapBox });
    const counts = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = new OffscreenCanvas(img.width, img.height);
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const { data } = g.getImageData(0, 0, img.width, img.height);
      let route = 0;
      let stop = 0;
      // Stop 2 is not the target, so it is drawn at 0.3 over the map's background.
      const bg = [data[0], data[1], data[2]];
      const faded = [34, 197, 94].map((c, k) => 0.3 * c + 0.7 * bg[k]);
      for (let i = 0; i < data.length; i += 4) {
        const [r, gg, b] = [data[i], data[i + 1], data[i + 2]];
        if (Math.abs(r - 59) < 12 && Math.abs(gg - 130) < 12 && Math.abs(b - 246) < 12) route += 1;
        if (Math.abs(r - faded[0]) < 8 && Math.abs(gg - faded[1]) < 8 && Math.abs(b - faded[2]) < 8) stop += 1;
      }
      return { route, stop };
    }, png.toString('base64'));
    // The loop is one leg, drawn solid.
    // The truck's arrow alone has a few hundred of them; the line thousands.
    assert.ok(counts.route > 3000, `route-blue pixels: ${counts.route}`);
    assert.ok(counts.stop > 200, `faded green stop-marker pixels: ${counts.stop}`);
    // The camera moved with the fix; the dimming of every stop but the target stays.
    const opacities = await page.$$eval('.stop-marker', (els) => els.map((e) => [e.textContent, getComputedStyle(e).opacity]));
    assert.deepEqual(opacities.filter(([label]) => label !== 'H'), [['1', '1'], ['2', '0.3'], ['3', '0.3']]);
    await context.close();
  });
});
