// A collection run for page tests and the replay tool: tovrik-server with the demo team and the
// Monaco region, a route of the demo's real Monaco stops, the road route through them from the
// server's routing API, and a signed-in Chromium page on the driver app whose position comes from
// geolocation emulation under a page clock the caller moves.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, openPage } from './browser.mjs';
import { startServer } from './server.mjs';
import { signInTeam, storeTeamSession } from './team-data.mjs';
import { startMapServices } from './map-services.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const MONACO_REGION = path.join(repoRoot, 'build', 'regions', 'monaco');
export const DEMO = { login: 'demo', password: 'demo-pass' };
// WebGL through SwiftShader, so the map draws as it does in the cab.
export const GL_ARGS = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'];

export async function startCollectionServer({ region = MONACO_REGION } = {}) {
  const services = await startMapServices();
  const server = await startServer({ args: ['--demo', '--demo-password', DEMO.password, '--region', region], env: services.env });
  const team = await signInTeam(server, DEMO);
  return {
    server, services, team,
    async stop() {
      await server.stop();
      await services.close();
    },
  };
}

// The road route visiting the points in order (OSRM route object with steps).
export async function roadRoute(server, points) {
  const coords = points.map((p) => `${p.lon},${p.lat}`).join(';');
  const res = await fetch(`${server.origin}/osrm/route/v1/driving/${coords}?overview=full&geometries=geojson&steps=true`);
  const answer = await res.json();
  if (answer.code !== 'Ok') throw new Error(`route: ${answer.code} ${answer.message ?? ''}`);
  return answer.routes[0];
}

export async function publishedStops(teamClient, routeNumber) {
  const { data, error } = await teamClient.from('map_published_waypoints')
    .select('id,is_home,lat,lon,address,sort_order').eq('route_number', routeNumber).order('sort_order');
  if (error) throw new Error(error.message);
  return { home: data.find((r) => r.is_home) ?? data[0], stops: data.filter((r) => !r.is_home) };
}

const RAD = Math.PI / 180;
function meters(a, b) {
  const x = Math.sin(((b.lat - a.lat) * RAD) / 2) ** 2
    + Math.cos(a.lat * RAD) * Math.cos(b.lat * RAD) * Math.sin(((b.lon - a.lon) * RAD) / 2) ** 2;
  return 2 * 6371000 * Math.asin(Math.sqrt(x));
}

// A compact route from the demo's real stops: the ones nearest the depot, at least `spacingM`
// apart, published as `routeNumber` (home first). Gives { home, stops } as published.
export async function publishCompactRoute(teamClient, routeNumber, { count = 8, spacingM = 180 } = {}) {
  const { data, error } = await teamClient.from('map_published_waypoints').select('*').order('route_number').order('sort_order');
  if (error) throw new Error(error.message);
  const home = data.find((r) => r.is_home);
  const seen = new Set();
  const candidates = data.filter((r) => !r.is_home && !seen.has(r.waypoint_id) && seen.add(r.waypoint_id))
    .sort((a, b) => meters(home, a) - meters(home, b));
  const picked = [];
  for (const row of candidates) {
    if (picked.every((p) => meters(p, row) >= spacingM)) picked.push(row);
    if (picked.length === count) break;
  }
  const copy = ({ id: _id, created_at: _c, ...row }, sort) => ({ ...row, route_number: routeNumber, sort_order: sort });
  const { error: insertError } = await teamClient.from('map_published_waypoints')
    .insert([copy(home, 0), ...picked.map((row, i) => copy(row, i + 1))]);
  if (insertError) throw new Error(insertError.message);
  await teamClient.from('map_routes').insert({ route_number: routeNumber, name: `Route ${routeNumber}`, is_active: true, weekdays: [] });
  return publishedStops(teamClient, routeNumber);
}

// A route of made-up houses ({ key, address, lat, lon }) behind the demo's depot, published as
// `routeNumber`. Gives { home, stops } as published, stops in the houses' order.
export async function publishHouses(teamClient, routeNumber, houses) {
  const { data, error } = await teamClient.from('map_published_waypoints').select('*').order('route_number').order('sort_order');
  if (error) throw new Error(error.message);
  const { id: _id, created_at: _c, ...home } = data.find((r) => r.is_home);
  const rows = [{ ...home, route_number: routeNumber, sort_order: 0 }, ...houses.map((h, i) => ({
    ...home, is_home: false, route_number: routeNumber, sort_order: i + 1, waypoint_id: null, customer_id: null,
    address: h.address, customer_name: h.key, nickname: '', lat: h.lat, lon: h.lon, notes: '', cart_count: 1, gallons_per_cart: 96,
  }))];
  const { error: insertError } = await teamClient.from('map_published_waypoints').insert(rows);
  if (insertError) throw new Error(insertError.message);
  await teamClient.from('map_routes').insert({ route_number: routeNumber, name: `Route ${routeNumber}`, is_active: true, weekdays: [] });
  return publishedStops(teamClient, routeNumber);
}

export async function demoIdentity(teamClient) {
  const [{ data: users }, { data: trucks }] = await Promise.all([
    teamClient.from('map_users').select('id,name').order('name'),
    teamClient.from('map_trucks').select('id,name').order('name'),
  ]);
  return { driverId: users[0].id, truckId: trucks[0].id };
}

// A driver page with emulated geolocation and an installed clock starting at `startMs`.
// `storage`: more local storage entries for the page (the arrival rule, say).
export async function openDriverRun(browser, run, {
  routeNumber, identity, startMs, at, viewport = { width: 960, height: 540 }, storage = {},
}) {
  const { page, errors, context } = await openPage(browser);
  context.setDefaultTimeout(120000);
  await storeTeamSession(page, run.server.origin, run.team);
  await page.evaluate((entries) => { for (const [k, v] of entries) localStorage.setItem(k, v); }, Object.entries(storage));
  await context.grantPermissions(['geolocation'], { origin: run.server.origin });
  await context.setGeolocation({ latitude: at.lat, longitude: at.lon, accuracy: 5 });
  await page.clock.install({ time: startMs });
  await page.setViewportSize(viewport);
  await page.goto(`${run.server.origin}/apps/tovrik/webapp/?route=${routeNumber}&driver=${identity.driverId}&truck=${identity.truckId}`);
  return { page, errors, context };
}

// Waits until `predicate(arg)` holds in the page, moving the page's clock `ms` at a time and
// giving its real work (network, rendering) `pauseMs` of real time between tries.
export async function settle(page, predicate, arg, { ms = 100, tries = 300, pauseMs = 20 } = {}) {
  for (let i = 0; i < tries; i += 1) {
    if (await page.evaluate(predicate, arg)) return;
    await page.clock.fastForward(ms);
    await new Promise((resolve) => setTimeout(resolve, pauseMs));
  }
  throw new Error(`page never reached: ${predicate}`);
}

const settleOn = (page, predicate) => settle(page, predicate, undefined, { ms: 250, tries: 480, pauseMs: 50 });

// The GO gate: a route not yet on the device is synced first with the gate's SYNC, then GO.
export async function syncAndGo(page) {
  await settleOn(page, () => document.documentElement.dataset.syncStatus
    && document.querySelector('#arrival-popup [data-action="go"], #arrival-popup [data-action="sync"]'));
  await page.evaluate(() => document.querySelector('#arrival-popup [data-action="sync"]')?.click());
  await settleOn(page, () => document.querySelector('#arrival-popup [data-action="go"]') !== null);
  await page.click('#arrival-popup [data-action="go"]');
  await settleOn(page, () => !document.getElementById('arrival-popup'));
}

// From now on the page clock moves only when the caller moves it, so a slow machine does not
// stretch a trace's time (the stop-aware rule times how long the truck stands).
export async function holdClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

// Lets the page's clock run for `ms` while its real work (network, rendering) catches up.
export async function advance(page, ms) {
  await page.clock.fastForward(ms);
}

export { launchChromium };
