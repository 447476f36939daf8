// Arrival replay: runs GPS traces through the driver app's arrival decision and prints, per stop,
// whether and where the pickup popup fired, and per trace and arrival rule: houses detected at the
// right house, false popups per 100 stops, and arrivals left to the ARRIVED button. With --page it
// drives the real page (headless Chromium against tovrik-server with the demo team and the Monaco
// region, a few minutes per trace); without, the page's own decision object in node. The driver it
// plays is described in lib/arrival-replay.mjs; the traces in lib/street-scenarios.md.
// Needs build/tovrik-server and build/regions/monaco (the routing API draws the streets).
//
//   node bench/arrival-replay.mjs [--page]               the project's own traces, both rules
//   node bench/arrival-replay.mjs --only north-hill --rule stop [--seed 3]   (--seed: other houses and noise)
//   node bench/arrival-replay.mjs --stops stops.json --trace drive.ndjson [--rule geofence]
//       stops.json: { "home": { "lat", "lon" }, "houses": [{ "key", "lat", "lon" }] }
//       drive.ndjson or drive.gpx: fixes; an NDJSON fix's "stop" names the house the truck stands
//       at (without it the driver confirms every popup and only where it fired is printed)
//   node bench/arrival-replay.mjs --write DIR            writes the project's traces as such files
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import {
  GL_ARGS, demoIdentity, launchChromium, publishCompactRoute, publishHouses, roadRoute, startCollectionServer,
} from '../tests/e2e/lib/collection-run.mjs';
import { buildCollectionTrace, parseTrace, toNdjson } from './lib/collection-trace.mjs';
import { STREETS, buildStreetScenario } from './lib/street-scenarios.mjs';
import { replayTrace } from './lib/arrival-replay.mjs';
import { replayTraceInNode } from './lib/arrival-replay-node.mjs';

const { values: opts } = parseArgs({
  options: {
    only: { type: 'string' },
    rule: { type: 'string' },
    stops: { type: 'string' },
    trace: { type: 'string' },
    write: { type: 'string' },
    quiet: { type: 'boolean', default: false },
    page: { type: 'boolean', default: false },
    seed: { type: 'string', default: '0' }, // another draw of the same streets
  },
});
const rules = opts.rule ? [opts.rule] : ['stop', 'geofence'];
if (rules.some((r) => !['stop', 'geofence'].includes(r))) throw new Error('--rule is stop or geofence');

const START_MS = Date.parse('2026-03-02T07:00:00.000Z');
const run = await startCollectionServer();
let browser;
let nextRoute = 100;
try {
  const identity = await demoIdentity(run.team.client);
  const { data: demoRows } = await run.team.client.from('map_published_waypoints').select('lat,lon,is_home').eq('is_home', true).limit(1);
  const depot = { lat: demoRows[0].lat, lon: demoRows[0].lon };

  // Scenarios: { name, home, houses: [{ key, lat, lon, curb? }], fixes, publish(routeNumber) }.
  const scenarios = [];
  if (opts.trace) {
    const spec = JSON.parse(fs.readFileSync(opts.stops, 'utf8'));
    const houses = spec.houses.map((h, i) => ({ key: String(h.key ?? i + 1), address: h.address ?? `Stop ${h.key ?? i + 1}`, lat: h.lat, lon: h.lon }));
    scenarios.push({ name: path.basename(opts.trace), home: spec.home ?? depot, houses, fixes: parseTrace(fs.readFileSync(opts.trace, 'utf8')) });
  } else {
    // The sparse demo route: the demo's real stops nearest the depot, in a swapped order.
    const sparse = await publishCompactRoute(run.team.client, 99);
    const visits = [0, 2, 1, 3, 5, 4, 6, 7].map((i) => sparse.stops[i]);
    const route = await roadRoute(run.server, [sparse.home, ...visits, sparse.home]);
    scenarios.push({
      name: 'demo-sparse',
      home: sparse.home,
      houses: sparse.stops.map((s) => ({ key: `S${s.sort_order}`, address: s.address, lat: s.lat, lon: s.lon })),
      fixes: buildCollectionTrace(route, [...visits.map((s) => `S${s.sort_order}`), null], { startMs: START_MS, dwellS: 20 }),
    });
    for (const street of STREETS) {
      const seed = street.seed + 1000 * Number(opts.seed);
      scenarios.push(await buildStreetScenario(run.server.origin, { ...street, seed }, { home: depot, startMs: START_MS }));
    }
  }
  const chosen = scenarios.filter((s) => !opts.only || s.name === opts.only);
  if (chosen.length === 0) throw new Error(`no trace named ${opts.only}`);

  if (opts.write) {
    fs.mkdirSync(opts.write, { recursive: true });
    for (const s of chosen) {
      fs.writeFileSync(path.join(opts.write, `${s.name}.stops.json`), `${JSON.stringify({ home: s.home, houses: s.houses }, null, 1)}\n`);
      fs.writeFileSync(path.join(opts.write, `${s.name}.ndjson`), toNdjson(s.fixes));
    }
    console.log(`wrote ${chosen.length} traces to ${opts.write}`);
  } else {
    if (opts.page) browser = await launchChromium({ args: GL_ARGS });
    const summary = [];
    for (const scenario of chosen) {
      const line = opts.page ? null : (await roadRoute(run.server, [scenario.home, ...scenario.houses, scenario.home])).geometry.coordinates;
      for (const rule of rules) {
        let result;
        if (opts.page) {
          const routeNumber = (nextRoute += 1);
          const { stops } = await publishHouses(run.team.client, routeNumber, scenario.houses);
          const houses = scenario.houses.map((h, i) => ({ ...h, id: stops[i].id }));
          result = await replayTrace({ browser, run, routeNumber, identity, houses, fixes: scenario.fixes, rule, home: scenario.home });
        } else {
          result = replayTraceInNode({ houses: scenario.houses, fixes: scenario.fixes, rule, home: scenario.home, line });
        }
        const houses = scenario.houses;
        printRun(scenario, rule, result);
        summary.push({ trace: scenario.name, rule, stops: houses.length, ...result });
      }
    }
    console.log(`\n${opts.page ? 'driver page in Chromium' : "the page's decision in node"}`);
    console.log('trace              rule      stops  detected        false/100  ARRIVED  rows  s');
    for (const r of summary) {
      const pct = ((100 * r.detected) / r.stops).toFixed(1);
      const rowsOk = r.rows.length === r.stops && new Set(r.rows).size === r.stops ? 'ok' : `${r.rows.length}!`;
      console.log(`${r.trace.padEnd(18)} ${r.rule.padEnd(9)} ${String(r.stops).padStart(5)}  ${`${r.detected} (${pct} %)`.padEnd(14)}  `
        + `${((100 * r.falsePopups) / r.stops).toFixed(1).padStart(9)}  ${String(r.byButton).padStart(7)}  ${rowsOk.padStart(4)}  ${Math.round(r.elapsedS)}`);
    }
  }
} finally {
  await browser?.close();
  await run.stop();
}

function printRun(scenario, rule, result) {
  console.log(`\n${scenario.name} · ${rule} rule · ${scenario.houses.length} stops · ${scenario.fixes.length} fixes`);
  if (opts.quiet) return;
  for (const house of result.houses) {
    const fired = house.firedAt.map((p) => {
      const where = p.standing === house.key ? 'standing there' : p.standing ? `standing at ${p.standing}` : 'moving';
      const verdict = p.right === null ? '' : p.right ? ' ✓' : ' ✗ not here';
      return `fix ${p.fix}, ${where}, ${p.fromCurbM} m from its curb${verdict}`;
    });
    const how = house.how === 'auto' ? 'detected' : house.how === 'button' ? 'ARRIVED by hand' : 'not served';
    console.log(`  ${house.key.padEnd(6)} ${how.padEnd(15)} ${fired.length ? fired.join('; ') : 'never fired'}`);
  }
  const others = result.popups.filter((p) => !result.houses.some((h) => h.key === p.house));
  if (others.length) console.log(`  popups for unknown stops: ${others.length}`);
  if (result.errors.length) console.log(`  page errors: ${result.errors.join(' | ')}`);
}
