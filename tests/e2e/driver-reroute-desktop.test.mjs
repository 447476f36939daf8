// Re-routing through the desktop host's own routing engine, under Xvfb: the route's graph is built
// from the Monaco extract and the OSRM server is gone, so a truck that leaves the line gets its new
// line from `compute_local_route`, starting ahead of it in the way it is heading. The route's sync
// runs first, its graph download held on a loopback Overpass stand-in: GO waits for the sync to
// end, so the route load that ends it cannot reset the run. An answer that arrives after the
// stop was served is dropped. Needs build/tovrik,
// build/tovrik-server, build/tovrik-cli and build/regions/monaco.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { startMapServices } from './lib/map-services.mjs';
import { GATE, syncThenGoInPage } from './lib/driver-gate.mjs';
import { freePort, startDesktopHost } from './lib/desktop-host.mjs';
import { openInHost, waitInHostPage } from './lib/host-page.mjs';
import { addTeam, runCli, startServer } from './lib/server.mjs';
import { signInTeam } from './lib/team-data.mjs';
import { seedMonacoLoop } from './lib/monaco-loop.mjs';
import { bearingAlongSnappedRoute, getDistanceMeters, headingDelta, snapToRoute } from '../../web/shared/route-geometry.js';
import { pointAtDistAlong } from '../../web/shared/leg-progress.js';
import { legPointLists } from '../../web/shared/route-segments.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const region = path.join(repoRoot, 'build', 'regions', 'monaco');
const extract = path.join(repoRoot, 'tests', 'fixtures', 'osm', 'monaco.osm.gz');
const TEAM = { login: 'harbour', name: 'Harbour Crew', password: 'harbour route pass' };
const SCREENSHOTS = process.env.TOVRIK_SCREENSHOTS;

// Both Overpass endpoints: the first request waits for release(); every answer is a 504, so the
// sync's graph build fails and the graph built beforehand stays.
async function startHeldOverpass() {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let asked;
  const firstRequest = new Promise((resolve) => { asked = resolve; });
  const server = http.createServer(async (req, res) => {
    for await (const chunk of req) void chunk;
    asked();
    await released;
    res.writeHead(504, { 'content-type': 'text/plain' });
    res.end('held');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { server, release, firstRequest, origin: `http://127.0.0.1:${server.address().port}` };
}

describe('driver app in the desktop host: re-routing offline through the local engine', { skip: !fs.existsSync(path.join(region, 'region.json')) && 'no build/regions/monaco' }, () => {
  let server;
  let services;
  let overpass;
  let h;
  let full;
  let legs;

  before(async () => {
    services = await startMapServices();
    overpass = await startHeldOverpass();
    server = await startServer({ args: ['--region', region] });
    await addTeam(server.dataDir, TEAM);
    const signed = await signInTeam(server, TEAM);
    full = await seedMonacoLoop(server, signed.client);
    legs = legPointLists(full);
    h = await startDesktopHost({
      env: {
        TOVRIK_SUPABASE_URL: server.origin,
        TOVRIK_SUPABASE_ANON_KEY: server.anonKey,
        TOVRIK_OSRM_URL: `http://127.0.0.1:${await freePort()}`, // nothing listens: no OSRM server
        TOVRIK_TILE_SERVER: services.origin,
        TOVRIK_OVERPASS_PRIMARY: overpass.origin,
        TOVRIK_OVERPASS_SECONDARY: overpass.origin,
      },
    });
    fs.mkdirSync(path.join(h.appDataDir, 'routing-graphs'), { recursive: true });
    await runCli(['graph-build', '--osm', extract, '--out', path.join(h.appDataDir, 'routing-graphs', '1.bin')]);
    await h.evaluate(`localStorage.setItem('tovrik_team_session', ${JSON.stringify(JSON.stringify(signed.session))});
      localStorage.setItem('tovrik_team_token', ${JSON.stringify(signed.token)});`);
  });

  after(async () => {
    await h?.stop();
    await server?.stop();
    await services?.close();
    overpass?.release();
    overpass?.server.close();
  });

  const feed = (fix) => h.evaluate(`
    const intake = await import('/apps/tovrik/webapp/gps/position-intake.js');
    const f = ${JSON.stringify(fix)};
    intake.handleGpsPosition({ coords: { latitude: f.lat, longitude: f.lon, accuracy: 5, heading: f.heading, speed: f.speed }, timestamp: Date.now() });
    await new Promise((r) => setTimeout(r, 1050)); // the page accepts one fix a second
    return null;`);

  test('leaving the line reroutes through compute_local_route; the new line starts ahead of the truck', async () => {
    await openInHost(h, '/apps/tovrik/webapp/?route=1', { timeoutMs: 60000 });
    assert.equal(await h.evaluate('return (await import("/shared/host.js")).isDesktopHost()'), true);
    // SYNC; while its graph download waits, the status turns ready (as when the background tile
    // prefetch finishes): the gate still shows the running sync, not GO.
    await waitInHostPage(h, `document.documentElement.dataset.syncStatus && document.querySelector('${GATE} [data-action="sync"]')`, 30000);
    await h.evaluate(`document.querySelector('${GATE} [data-action="sync"]').click(); return null;`);
    await overpass.firstRequest;
    const midSync = await h.evaluate(`const { computeSyncStatus, readiness } = await import('/apps/tovrik/webapp/route/readiness.js');
      await computeSyncStatus();
      const button = document.querySelector('${GATE} .popup-buttons button:last-child');
      return { ready: readiness.ready, syncing: readiness.syncing, action: button.dataset.action, label: button.textContent, disabled: button.disabled };`);
    assert.deepEqual(midSync, { ready: true, syncing: true, action: 'sync', label: 'Building reroute directions…', disabled: true });
    overpass.release();
    await h.evaluate(`await (${syncThenGoInPage})(${JSON.stringify(GATE)}); document.querySelector('#arrival-popup [data-action="go"]').click(); return null;`, { timeoutMs: 90000 });
    await waitInHostPage(h, `document.getElementById('route-info').textContent.includes('mi')`, 20000);

    // Driving Avenue Prince Pierre, then 100 m to its left, still heading the same way: a place
    // where the shortest way to the stop starts by turning back.
    const [lat, lon] = pointAtDistAlong(legs[0], 600).point;
    const heading = bearingAlongSnappedRoute(lat, lon, full.geometry.coordinates);
    await feed({ lat, lon, heading, speed: 10 });
    const rad = ((heading + 270) * Math.PI) / 180;
    const off = { lat: lat + (100 * Math.cos(rad)) / 111000, lon: lon + (100 * Math.sin(rad)) / (111000 * Math.cos((lat * Math.PI) / 180)) };
    assert.ok(snapToRoute(off.lat, off.lon, full.geometry.coordinates).distFromRoute > 85, 'more than 80 m off the line');
    await feed({ lat: off.lat, lon: off.lon, heading, speed: 10 });
    let info;
    try {
      info = await waitInHostPage(h, `(() => { const t = document.getElementById('route-info').textContent; return t.startsWith('Rerouted') ? t : null; })()`, 30000);
    } catch (err) {
      const seen = await h.evaluate(`const { page } = await import('/apps/tovrik/webapp/page/state.js');
        const { nav } = await import('/apps/tovrik/webapp/directions/nav-state.js');
        const { isDesktopHost } = await import('/shared/host.js');
        return { info: document.getElementById('route-info').textContent, pos: page.lastPosition, local: { ...nav.local, displaced: null },
          reroute: nav.reroute, now: Date.now(), host: isDesktopHost(), route: page.routeNumber, line: page.routeData?.geometry?.coordinates?.length };`);
      throw new Error(`${err.message}: ${JSON.stringify(seen)}\n${h.log().slice(-3000)}`);
    }
    assert.match(info, /^Rerouted — [\d.]+ mi to Roqueville$/);

    const drawn = await h.evaluate(`
      const { getMap, readRouteLine } = await import('/apps/tovrik/webapp/map/driven-map.js');
      const { page } = await import('/apps/tovrik/webapp/page/state.js');
      const line = await readRouteLine('route-current');
      const center = getMap().getCenter();
      const steps = page.routeData.legs[0].steps.map((s) => s.maneuver.type);
      const rest = (await readRouteLine('route-remainder')).length;
      return { line, rest, center: [center.lng, center.lat], route: page.routeData.geometry.coordinates, steps, legs: page.routeData.legs.length,
        remaining: page.routeData._liveRemainingCount, text: document.getElementById('directions-text').textContent };`);
    assert.equal(drawn.legs, 1);
    assert.equal(drawn.remaining, 1);
    assert.equal(drawn.steps[0], 'depart');
    assert.match(drawn.text, /^In [\d.]+ (ft|mi), /);
    assert.ok(drawn.line.length >= 2);
    assert.equal(drawn.rest, 0, 'a detour has no dashed rest');
    // The off-route fix held its camera move for the detour; the move came with the line.
    assert.ok(getDistanceMeters(drawn.center[1], drawn.center[0], off.lat, off.lon) < 1, JSON.stringify(drawn.center));
    // The new line starts by the truck and its first stretch leads the way the truck is heading.
    const [x0, y0] = drawn.route[0];
    assert.ok(getDistanceMeters(y0, x0, off.lat, off.lon) < 120, JSON.stringify(drawn.route[0]));
    const ahead = drawn.route.find(([x, y]) => getDistanceMeters(y, x, y0, x0) > 20);
    const along = bearingAlongSnappedRoute(y0, x0, [drawn.route[0], ahead]);
    assert.ok(headingDelta(along, heading) < 90, `first stretch ${along} against heading ${heading}`);
    // Without the truck's heading the engine would have started by turning back.
    const unsteered = await h.evaluate(`return (await host.invoke('compute_local_route', { routeNumber: 1,
      fromLat: ${off.lat}, fromLon: ${off.lon}, toLat: ${full.legs[0].steps.at(-1).maneuver.location[1]},
      toLon: ${full.legs[0].steps.at(-1).maneuver.location[0]}, fromBearingDeg: null })).geometry.coordinates;`);
    const back = unsteered.find(([x, y]) => getDistanceMeters(y, x, unsteered[0][1], unsteered[0][0]) > 20);
    assert.ok(headingDelta(bearingAlongSnappedRoute(unsteered[0][1], unsteered[0][0], [unsteered[0], back]), heading) > 90);
    if (SCREENSHOTS) await h.screenshot(path.join(SCREENSHOTS, 'driver-local-reroute.png'));
    assert.doesNotMatch(h.log(), /Local reroute failed/);
    // The sync ended before GO: the run and its detour are still there.
    assert.deepEqual(await h.evaluate(`const { page } = await import('/apps/tovrik/webapp/page/state.js');
      const { readiness } = await import('/apps/tovrik/webapp/route/readiness.js');
      return { started: page.routeStarted, syncing: readiness.syncing, info: document.getElementById('route-info').textContent.startsWith('Rerouted') };`),
    { started: true, syncing: false, info: true });
  });

  test('an answer that comes after the driver moved on to the next stop is dropped', async () => {
    // Beside the dead end of a one-way street, far off the detour: the engine routes it from the
    // road network; the stop is served while it works.
    const line = await h.evaluate(`return (await import('/apps/tovrik/webapp/page/state.js')).page.routeData.geometry.coordinates;`);
    const [lat, lon] = pointAtDistAlong(legs[0], 1500).point;
    const heading = bearingAlongSnappedRoute(lat, lon, full.geometry.coordinates);
    const rad = ((heading + 270) * Math.PI) / 180;
    const off = { lat: lat + (100 * Math.cos(rad)) / 111000, lon: lon + (100 * Math.sin(rad)) / (111000 * Math.cos((lat * Math.PI) / 180)) };
    assert.ok(snapToRoute(off.lat, off.lon, line).distFromRoute > 85, 'more than 80 m off the detour');
    const seen = await h.evaluate(`
      const { page } = await import('/apps/tovrik/webapp/page/state.js');
      const { nav } = await import('/apps/tovrik/webapp/directions/nav-state.js');
      const { handleGpsPosition } = await import('/apps/tovrik/webapp/gps/position-intake.js');
      const { advanceToNextStop } = await import('/apps/tovrik/webapp/stops/advance.js');
      await new Promise((r) => setTimeout(r, 1050)); // the page accepts one fix a second
      nav.reroute.lastRerouteAt = 0; // past the cool-down
      performance.clearMarks('local-reroute-asked');
      handleGpsPosition({ coords: { latitude: ${off.lat}, longitude: ${off.lon}, accuracy: 5, heading: ${heading}, speed: 10 }, timestamp: Date.now() });
      // The request leaves within this task's microtasks; its answer needs a task of its own.
      for (let i = 0; i < 10000 && performance.getEntriesByName('local-reroute-asked').length === 0; i += 1) await Promise.resolve();
      const asked = performance.getEntriesByName('local-reroute-asked').length === 1;
      advanceToNextStop();
      await new Promise((r) => setTimeout(r, 2000));
      return { asked, cursor: page.cursor, local: nav.local.active, legs: page.routeData.legs.length, info: document.getElementById('route-info').textContent };`);
    assert.equal(seen.asked, true);
    assert.equal(seen.cursor, 1);
    assert.equal(seen.local, false, JSON.stringify(seen));
    assert.equal(seen.legs, full.legs.length);
    assert.doesNotMatch(seen.info, /Rerouted/);
  });
});
