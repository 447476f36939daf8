// A whole run in headless Chromium against tovrik-server while the network is cut three times
// and the server is killed (kill -9) and restarted once on the same data folder and port:
// afterwards the server holds every fix, the session row and every pickup the page made, each
// exactly once.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from './lib/team-data.mjs';
import { startMapServices } from './lib/map-services.mjs';
import { syncThenGo } from './lib/driver-gate.mjs';

const TEAM = { login: 'ridge', name: 'Ridge Crew', password: 'ridge crew pass' };
const GL_ARGS = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'];
const LOADED_MACHINE_MS = 90000;
const HOME = { lat: 43.7384, lon: 7.4246 };
const STOPS = [{ lat: 43.7396, lon: 7.4262 }, { lat: 43.7405, lon: 7.4283 }];
// Each step moves about 45 m, beyond the 25 m sampling distance, so every fix is uploaded.
const STEP_DEG = 0.0004;

async function seed(client) {
  const [driver] = await insertRows(client, 'map_users', [{ name: 'Ivo', role: 'driver', active: true, phone: '', pin: '', is_simulator: false }]);
  const [truck] = await insertRows(client, 'map_trucks', [{ name: 'Truck 3', identifier: null, active: true, is_simulator: false }]);
  const coordinates = [HOME, ...STOPS, HOME].map((p) => [p.lon, p.lat]);
  await insertRows(client, 'map_routes', [{
    route_number: 1, name: 'Ridge run', notes: '', is_active: true, weekdays: [],
    polyline_coords: { type: 'LineString', coordinates }, tile_bbox: { west: 7.394, south: 43.708, east: 7.459, north: 43.771 },
    osrm_response: { code: 'Ok', routes: [{ distance: 900, duration: 300, weight: 300, weight_name: 'duration', geometry: { type: 'LineString', coordinates }, legs: [{ distance: 900, duration: 300, weight: 300, summary: '', steps: [] }] }] },
  }]);
  const row = (sort, p) => ({
    route_number: 1, sort_order: sort, is_home: sort === 0, address: `${sort} Rue Grimaldi, Monaco`, nickname: '',
    lat: p.lat, lon: p.lon, alert: '', service_colors: [], frequency: null, cadence_anchor_date: null,
  });
  await insertRows(client, 'map_published_waypoints', [row(0, HOME), row(1, STOPS[0]), row(2, STOPS[1])]);
  return { driverId: driver.id, truckId: truck.id };
}

describe('offline sync of a run in Chromium against tovrik-server', () => {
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

  test('network cuts and a server crash lose nothing and count nothing twice', async () => {
    const { page, context, errors } = await openPage(browser);
    context.setDefaultTimeout(LOADED_MACHINE_MS);
    await storeTeamSession(page, server.origin, team);
    await context.grantPermissions(['geolocation'], { origin: server.origin });
    let lat = HOME.lat;
    await context.setGeolocation({ latitude: lat, longitude: HOME.lon, accuracy: 5 });
    await page.goto(`${server.origin}/apps/tovrik/webapp/?route=1&driver=${ids.driverId}&truck=${ids.truckId}`);
    await syncThenGo(page);
    await page.click('#arrival-popup [data-action="go"]');
    await page.waitForFunction(() => window.__tovrikRouteActive !== undefined);

    const pickups = [];
    let pickupNo = 0;
    // One leg of driving: a few moves a second apart, and a pickup at the end.
    const drive = async (moves) => {
      for (let i = 0; i < moves; i += 1) {
        lat += STEP_DEG;
        await context.setGeolocation({ latitude: lat, longitude: HOME.lon, accuracy: 5 });
        await page.waitForTimeout(1300);
      }
      pickupNo += 1;
      const row = await page.evaluate((n) => {
        const row = {
          client_event_id: crypto.randomUUID(), route_number: 1, pickup_outcome: 'collected',
          note: `stop ${n}`, recorded_at: new Date().toISOString(), session_id: window.__tovrikPage.routeSession?.id ?? null,
        };
        void window.__tovrikPage.writeRunData('map_waypoint_pickup_events', row);
        return row;
      }, pickupNo);
      pickups.push(row);
    };

    await drive(3);
    for (let cut = 0; cut < 3; cut += 1) {
      await context.setOffline(true);
      await drive(3);
      await context.setOffline(false);
      await drive(2);
    }
    await server.crash();
    await drive(3);
    await server.restart();
    await drive(2);

    const sessionId = await page.evaluate(() => window.__tovrikPage.routeSession.id);
    await page.evaluate(() => window.endRouteSession('completed'));
    // Drain until the outbox is empty (the schedule would do it within 20 s).
    await page.waitForFunction(async () => {
      await window.__tovrikDrainOutbox();
      const store = await import('./offline-store.js');
      return (await store.outboxCount()) === 0;
    }, null, { polling: 1000 });
    const made = await page.evaluate(async (id) => (await import('./offline-store.js')).getGpsLog(id), sessionId);
    assert.ok(made.length >= 10, `the page recorded ${made.length} fixes`);

    const { data: fixes, error: fixError } = await team.client.from('map_truck_locations').select('id,session_id,truck_id');
    assert.equal(fixError, null);
    assert.deepEqual(fixes.map((f) => f.id).sort(), made.map((f) => f.id).sort());
    assert.ok(fixes.every((f) => f.session_id === sessionId && f.truck_id === ids.truckId));

    const { data: sessions } = await team.client.from('map_route_sessions').select('*');
    assert.equal(sessions.length, 1);
    assert.equal(sessions[0].id, sessionId);
    assert.equal(sessions[0].end_reason, 'completed');
    assert.ok(sessions[0].ended_at);
    assert.equal(sessions[0].gps_fix_count, made.length);
    assert.equal(sessions[0].driver_id, ids.driverId);

    const { data: events } = await team.client.from('map_waypoint_pickup_events').select('client_event_id,note,session_id');
    assert.deepEqual(events.map((e) => e.client_event_id).sort(), pickups.map((p) => p.client_event_id).sort());
    assert.ok(events.every((e) => e.session_id === sessionId));

    // The CONFIG sheet's offline section: nothing waits for upload after the drain.
    await page.click('#nav-config-toggle');
    await page.waitForSelector('#config-offline-section h3');
    assert.equal(await page.textContent('#config-status-head'), '● CONFIG READY');
    assert.match(await page.textContent('#config-offline-section'), /Waiting for upload0/);
    await page.screenshot({ path: '/tmp/tovrik-offline-config.png' });
    await page.click('#config-close');

    // Shift+D shows the sync debug overlay with its support text.
    await page.keyboard.press('Shift+D');
    assert.match(await page.textContent('#sync-debug-overlay'), /== ENVIRONMENT ==[\s\S]*side: driver/);
    await page.screenshot({ path: '/tmp/tovrik-offline-sync.png' });
    await page.keyboard.press('Shift+D');

    // The page's service worker kept the files it loaded: with the server gone, a reload still
    // brings the driver app up, with the route from the device.
    await page.waitForFunction(async () => {
      const kept = (await (await caches.open('tovrik-assets-v1')).keys()).map((r) => new URL(r.url).pathname);
      return kept.includes('/apps/tovrik/webapp/') && kept.includes('/apps/tovrik/webapp/app.js');
    }, null, { polling: 200 });
    await server.crash();
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.routeLoad === 'loaded');
    assert.match(await page.textContent('#waypoint-list'), /Rue Grimaldi/);
    assert.deepEqual(errors.filter((e) => !/Failed to fetch|ERR_INTERNET_DISCONNECTED|ERR_CONNECTION_REFUSED|NetworkError|net::/i.test(e)), []);
    await context.close();
  });
});
