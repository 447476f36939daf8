// Per-fix route work of the driver app in headless Chromium: the off-route and wrong-way check
// on the whole line, leg progress (the solid line's clip) and the directions, for a truck
// driving a 300-stop route with a full-structure response (one leg per stop) from tovrik-server's
// routing API over the Monaco region. Prints median and p99 per fix, for each part and together.
// Needs build/tovrik-server and build/regions/monaco.
// Run: node bench/driver_reroute_checks.mjs [stops] [fixes]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, openBlankAt } from '../tests/e2e/lib/browser.mjs';
import { startServer } from '../tests/e2e/lib/server.mjs';
import { MONACO_HOME, fetchRoute, scatteredStops } from './lib/scattered-route.mjs';

const stopCount = Number(process.argv[2] ?? 300);
const fixCount = Number(process.argv[3] ?? 3000);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const region = path.join(repoRoot, 'build', 'regions', 'monaco');

const server = await startServer({ args: ['--region', region] });
let browser;
try {
  const points = [MONACO_HOME, ...scatteredStops(stopCount), MONACO_HOME];
  const route = await fetchRoute(server.origin, points, '&continue_straight=true');

  browser = await launchChromium();
  const { page } = await openBlankAt(browser, server.origin);
  const result = await page.evaluate(async ({ route, fixCount }) => {
    const { checkOffRoute, createRerouteState } = await import('/shared/off-route.js');
    const { LegProgress, pointAtDistAlong } = await import('/shared/leg-progress.js');
    const { legPointLists } = await import('/shared/route-segments.js');
    const { computeDirections } = await import('/shared/route-directions.js');
    const { lineMetrics } = await import('/shared/route-geometry.js');

    const legs = legPointLists(route);
    const line = route.geometry.coordinates;
    const total = legs.reduce((sum, leg) => sum + (leg.length > 1 ? lineMetrics(leg, 0).total : 0), 0);
    const step = total / fixCount;
    const state = createRerouteState(0);
    const progress = new LegProgress();
    const times = { check: [], legProgress: [], directions: [], all: [] };
    let now = 0;
    for (let legIndex = 0; legIndex < legs.length; legIndex += 1) {
      const leg = legs[legIndex];
      if (leg.length < 2) continue;
      progress.reset();
      const length = lineMetrics(leg, 0).total;
      for (let d = 0; d < length; d += step) {
        const { point } = pointAtDistAlong(leg, d);
        now += 1000;
        const t0 = performance.now();
        checkOffRoute(state, { lat: point[0], lon: point[1], heading: 90, speed: 8, now }, line);
        const t1 = performance.now();
        progress.clip(leg, legIndex, point[0], point[1]);
        const t2 = performance.now();
        computeDirections(route, legIndex, point[0], point[1], 8);
        const t3 = performance.now();
        times.check.push(t1 - t0);
        times.legProgress.push(t2 - t1);
        times.directions.push(t3 - t2);
        times.all.push(t3 - t0);
      }
    }
    const stats = (list) => {
      const sorted = [...list].sort((a, b) => a - b);
      const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
      return { median: at(0.5), p99: at(0.99), n: sorted.length };
    };
    return {
      points: line.length,
      legs: legs.length,
      ...Object.fromEntries(Object.entries(times).map(([k, v]) => [k, stats(v)])),
    };
  }, { route, fixCount });

  console.log(`route: ${stopCount} stops, ${result.legs} legs, ${result.points} line points, ${(route.distance / 1000).toFixed(1)} km; ${result.all.n} fixes`);
  const ms = (x) => `${x.toFixed(3)} ms`;
  for (const [name, label] of [['check', 'off-route + wrong-way'], ['legProgress', 'leg progress'], ['directions', 'directions'], ['all', 'per accepted fix']]) {
    console.log(`${label.padEnd(22)} median ${ms(result[name].median)}  p99 ${ms(result[name].p99)}`);
  }
} finally {
  await browser?.close();
  await server.stop();
}
