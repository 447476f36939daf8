// The driver app with a 300-stop route in headless Chromium against tovrik-server: time from
// navigation to the GO gate, loading from the data service and from the device's offline copy,
// and the page's own work per GPS fix (marker, camera, texts) with 300 stops on the map.
// Run: node bench/driver_boot.mjs [loads] [fixes]
import os from 'node:os';
import { launchChromium, openPage } from '../tests/e2e/lib/browser.mjs';
import { addTeam, startServer } from '../tests/e2e/lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from '../tests/e2e/lib/team-data.mjs';
import { startMapServices } from '../tests/e2e/lib/map-services.mjs';

const loads = Number(process.argv[2] ?? 7);
const fixes = Number(process.argv[3] ?? 300);
const STOPS = 300;
const TEAM = { login: 'bench', name: 'Bench', password: 'bench driver boot' };

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (values) => `median ${median(values).toFixed(0)} ms, min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)}`;

// A grid of stops around Monaco and a route line through all of them.
const points = Array.from({ length: STOPS + 1 }, (_, i) => ({ lat: 43.72 + Math.floor(i / 20) * 0.0012, lon: 7.40 + (i % 20) * 0.0016 }));
const routeObject = {
  code: 'Ok',
  routes: [{
    distance: 52000, duration: 9000, weight: 9000, weight_name: 'duration',
    geometry: { type: 'LineString', coordinates: [...points, points[0]].map((p) => [p.lon, p.lat]) },
    legs: points.map(() => ({ distance: 170, duration: 30, weight: 30, summary: '', steps: [] })),
  }],
};

const services = await startMapServices();
const server = await startServer({ env: services.env });
const browser = await launchChromium({ args: ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'] });
try {
  await addTeam(server.dataDir, TEAM);
  const team = await signInTeam(server, TEAM);
  await insertRows(team.client, 'map_routes', [{ route_number: 1, name: 'Bench 300', notes: '', is_active: true, weekdays: [], osrm_response: routeObject }]);
  await insertRows(team.client, 'map_published_waypoints', points.map((p, i) => ({
    route_number: 1, sort_order: i, is_home: i === 0, address: `${i} Bench Street, Monaco`, nickname: i === 0 ? 'Depot' : `Stop ${i}`,
    lat: p.lat, lon: p.lon, service_colors: ['#3b82f6', '#22c55e'], alert: '', frequency: 'weekly',
  })));

  const { page, context } = await openPage(browser);
  context.setDefaultTimeout(120000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await storeTeamSession(page, server.origin, team);
  const url = `${server.origin}/apps/tovrik/webapp/?route=1`;
  // Each load starts from a settled browser, as a driver's start does: the page's work after the
  // gate (its service worker refreshing the offline copy of the page files and checking the
  // route's tiles) ends before the next.
  const gateAt = async () => {
    await page.goto(url);
    return page.evaluate(() => new Promise((resolve) => {
      const kept = new Promise((done) => {
        if (!navigator.serviceWorker?.controller) return done();
        const seen = new Set();
        let last = performance.now();
        navigator.serviceWorker.addEventListener('message', (e) => {
          seen.add(e.data?.type);
          last = performance.now();
        });
        const settled = () => seen.has('PRECACHE_ASSETS_DONE') && (!seen.has('PRECACHE_PROGRESS') || seen.has('PRECACHE_DONE'));
        const until = performance.now() + 20000;
        const poll = () => ((settled() && performance.now() - last > 300) || performance.now() > until ? done() : setTimeout(poll, 50));
        poll();
      });
      const look = () => {
        const [mark] = performance.getEntriesByName('driver-go-gate');
        const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? NaN;
        if (!mark) return setTimeout(look, 20);
        const steps = { at: mark.startTime, offline: mark.detail.offline, modules: at('driver-start'), shown: at('driver-route-shown'), copy: at('driver-copy-known') };
        kept.then(() => resolve(steps));
      };
      look();
    }));
  };

  await gateAt(); // warms the browser's caches and stores the offline copy
  const online = [];
  const marks = [];
  for (let i = 0; i < loads; i++) {
    const mark = await gateAt();
    online.push(mark.at);
    marks.push(mark);
  }
  // The data service is cut in the browser's network layer: a Playwright route would hold every
  // request of the page (its hundred modules too) for a round trip to this process.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setBlockedURLs', { urls: [`${server.origin}/rest/*`] });
  const offline = [];
  const offlineMarks = [];
  for (let i = 0; i < loads; i++) {
    const mark = await gateAt();
    if (!mark.offline) throw new Error('the gate did not come from the offline copy');
    offline.push(mark.at);
    offlineMarks.push(mark);
  }

  // Per fix: the intake with a clock that moves 1.1 s per fix, so none is rate-limited.
  const perFix = await page.evaluate(async (count) => {
    const { handleGpsPosition } = await import('/apps/tovrik/webapp/gps/position-intake.js');
    const realNow = Date.now;
    let clock = realNow();
    Date.now = () => clock;
    const times = [];
    for (let i = 0; i < count; i++) {
      clock += 1100;
      const t = i / count;
      const position = { coords: { latitude: 43.72 + 0.018 * t, longitude: 7.40 + 0.03 * t, speed: 9, heading: (i * 7) % 360, accuracy: 6, altitude: null } };
      const start = performance.now();
      handleGpsPosition(position);
      times.push(performance.now() - start);
      if (i % 10 === 0) await new Promise((r) => requestAnimationFrame(r)); // let frames render now and then
    }
    Date.now = realNow;
    return times;
  }, fixes);

  console.log(`driver app, ${STOPS}-stop route, headless Chromium (software WebGL) against tovrik-server`);
  console.log(`  navigation to GO gate, from the data service: ${fmt(online)} (${loads} loads; goal 1500 ms)`);
  console.log(`  navigation to GO gate, from the offline copy:  ${fmt(offline)} (${loads} loads; goal 1500 ms)`);
  console.log(`  page work per GPS fix (marker, camera, texts): median ${median(perFix).toFixed(2)} ms, ` +
    `p90 ${[...perFix].sort((a, b) => a - b)[Math.floor(0.9 * perFix.length)].toFixed(2)} ms (${fixes} fixes; goal 2 ms median)`);
  const steps = (list) => ['modules', 'shown', 'copy', 'at'].map((key) => median(list.map((m) => m[key])).toFixed(0));
  for (const [name, list] of [['from the data service', marks], ['from the offline copy', offlineMarks]]) {
    const [modules, shown, copy, gate] = steps(list);
    console.log(`  ${name}, median of each step: modules loaded ${modules} ms, route on the map ${shown} ms, ` +
      `route copy ${name.endsWith('copy') ? 'read' : 'written'} ${copy} ms, GO gate ${gate} ms`);
  }
  console.log(`  load average while it ran: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
} finally {
  await browser.close();
  await server.stop();
  await services.close();
}
