// The driver app's arrival check per fix in headless Chromium: the page's decision object
// (arrival-decider.js, what checkArrival runs at every accepted fix) over a route of 300 stops
// from tovrik-server's routing API on the Monaco region, for both arrival rules. The truck drives
// the route at 8 m/s with a fix a second and stands 15 s at every stop; an arrival services the
// stop, as a confirmed popup would. The page's clock ticks in 0.1 ms, so fixes are timed in runs of
// 50 of a kind and each run's mean is one sample; prints median and p99 of those per fix, moving
// and standing apart.
// Needs build/tovrik-server and build/regions/monaco.
// Run: node bench/driver_arrival_check.mjs [stops]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, openBlankAt } from '../tests/e2e/lib/browser.mjs';
import { startServer } from '../tests/e2e/lib/server.mjs';
import { MONACO_HOME, fetchRoute, scatteredStops } from './lib/scattered-route.mjs';

const stopCount = Number(process.argv[2] ?? 300);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const region = path.join(repoRoot, 'build', 'regions', 'monaco');

const server = await startServer({ args: ['--region', region] });
let browser;
try {
  const points = [MONACO_HOME, ...scatteredStops(stopCount), MONACO_HOME];
  const route = await fetchRoute(server.origin, points);

  browser = await launchChromium();
  const { page } = await openBlankAt(browser, server.origin);
  const result = await page.evaluate(async ({ route, points }) => {
    const { buildDisplayList } = await import('/shared/any-order-nav.js');
    const { computeArrivalContexts, radiusForContext } = await import('/shared/arrival.js');
    const { computeCurbPoints } = await import('/shared/stop-arrival.js');
    const { createArrivalDecider, decideArrival, noteAdvance, observePosition } = await import('/shared/arrival-decider.js');
    const { haversineMeters } = await import('/shared/gps-recording.js');
    const { snapToRoute } = await import('/shared/route-geometry.js');
    const { legPointLists } = await import('/shared/route-segments.js');
    const { pointAtDistAlong } = await import('/shared/leg-progress.js');
    const { lineMetrics } = await import('/shared/route-geometry.js');

    const line = route.geometry.coordinates;
    const records = points.slice(0, -1).map(([lon, lat], i) => ({ id: i === 0 ? 'home' : `s${i}`, isHome: i === 0, lat, lon }));
    const list = buildDisplayList(records);
    // Computed when the stops or the line change, not per fix (as the page does).
    const contexts = computeArrivalContexts(records, {
      line, distanceFn: haversineMeters, snapDistanceFn: (lat, lon, l) => snapToRoute(lat, lon, l)?.distFromRoute ?? null,
    });
    const curbs = computeCurbPoints(records, line, snapToRoute);
    const radiusFn = (e) => radiusForContext(contexts.get(e.id) ?? null, 1);
    const curbFn = (e) => curbs.get(String(e.id)) ?? e;

    const legs = legPointLists(route);
    const stats = (list) => {
      const sorted = [...list].sort((a, b) => a - b);
      const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
      return { median: at(0.5), p99: at(0.99), n: sorted.length };
    };
    const out = {};
    for (const rule of ['stop', 'geofence']) {
      const decider = createArrivalDecider(rule);
      const serviced = new Set();
      const times = { moving: [], standing: [], all: [] };
      let arrivals = 0;
      let now = 0;
      const fixes = [];
      for (const leg of legs) {
        if (leg.length < 2) continue;
        const length = lineMetrics(leg, 0).total;
        for (let d = 0; d < length; d += 8) fixes.push({ point: pointAtDistAlong(leg, d).point, kind: 'moving' });
        const { point } = pointAtDistAlong(leg, length);
        for (let s = 0; s < 15; s += 1) fixes.push({ point: [point[0] + (s % 3) * 1e-6, point[1]], kind: 'standing' });
      }
      const RUN = 50;
      for (let i = 0; i < fixes.length;) {
        const kind = fixes[i].kind;
        let n = 0;
        const t0 = performance.now();
        for (; n < RUN && i < fixes.length && fixes[i].kind === kind; n += 1, i += 1) {
          const [lat, lon] = fixes[i].point;
          now += 1000;
          observePosition(decider, { lat, lon, time: now });
          const found = decideArrival(decider, { lat, lon, displayList: list, servicedIds: serviced, cursor: 0, radiusFn, curbFn, distanceFn: haversineMeters });
          if (found?.kind === 'stop') {
            serviced.add(found.hit.id);
            noteAdvance(decider, now);
            arrivals += 1;
          }
        }
        const perFix = (performance.now() - t0) / n;
        for (let k = 0; k < n; k += 1) {
          times[kind].push(perFix);
          times.all.push(perFix);
        }
      }
      out[rule] = { arrivals, ...Object.fromEntries(Object.entries(times).map(([k, v]) => [k, stats(v)])) };
    }
    return out;
  }, { route, points });

  console.log(`route: ${stopCount} stops, ${route.geometry.coordinates.length} line points, ${(route.distance / 1000).toFixed(1)} km`);
  const ms = (x) => `${x.toFixed(4)} ms`;
  for (const [rule, r] of Object.entries(result)) {
    console.log(`${rule} rule: ${r.all.n} fixes, ${r.arrivals} arrivals`);
    for (const kind of ['moving', 'standing', 'all']) {
      console.log(`  ${kind.padEnd(9)} median ${ms(r[kind].median)}  p99 ${ms(r[kind].p99)}`);
    }
  }
} finally {
  await browser?.close();
  await server.stop();
}
