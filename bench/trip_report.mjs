// Trip report timings in headless Chromium:
//  1. the trip PDF of a 300-stop run with 5,000 GPS fixes (map image from a loopback raster tile
//     server, summary and a multi-page stop table), from the click's work to the finished file;
//  2. the Dashboard's load and draw against tovrik-server for a team holding 100,000 GPS fixes
//     and 20,000 pickups (the Dashboard reads 500 runs, a week of pickups and the live trucks).
// Needs build/tovrik-server and build/tovrik-cli. Run: node bench/trip_report.mjs [runs]
import { launchChromium, openPage } from '../tests/e2e/lib/browser.mjs';
import { serveWeb } from '../tests/e2e/lib/static-web.mjs';
import { addTeam, startServer } from '../tests/e2e/lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from '../tests/e2e/lib/team-data.mjs';
import { startTileStandIn } from '../tests/e2e/lib/tile-stand-in.mjs';

const runs = Number(process.argv[2] ?? 5);

// Seeding a busy machine: a dropped connection is tried again.
async function insert(client, table, rows) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await insertRows(client, table, rows);
    } catch (err) {
      if (attempt === 3) throw err;
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const summary = (values) => `median ${median(values).toFixed(0)} ms, min ${Math.min(...values).toFixed(0)} ms, max ${Math.max(...values).toFixed(0)} ms`;

const BENCH_PAGE = `<!doctype html><meta charset="utf-8"><body><script type="module">
import { buildSessionReport } from '/shared/reporting.js';
import { buildTripPdf, loadPdfWriter } from '/admin/activity/trip-pdf.js';
window.makePdf = async (tileUrl, stopCount, fixCount) => {
  const t0 = Date.parse('2026-06-10T07:00:00.000Z');
  // A serpentine drive over a 6 × 4 km grid in Leipzig, one fix every 3 s.
  const fixes = Array.from({ length: fixCount }, (_, i) => {
    const row = Math.floor(i / 250);
    const col = row % 2 ? 249 - (i % 250) : i % 250;
    return { lat: 51.30 + row * 0.0018, lon: 12.33 + col * 0.00034, recorded_at: new Date(t0 + i * 3000).toISOString() };
  });
  const step = Math.floor(fixCount / stopCount);
  const routeStops = [{ waypoint_id: 'home', is_home: true, lat: fixes[0].lat, lon: fixes[0].lon, label: 'Yard' },
    ...Array.from({ length: stopCount }, (_, i) => ({ waypoint_id: 'w' + i, lat: fixes[i * step].lat + 0.0001, lon: fixes[i * step].lon, label: 'Stop ' + i }))];
  const pickups = Array.from({ length: stopCount }, (_, i) => ({
    waypoint_id: 'w' + i, customer_id: 'c' + i, recorded_at: fixes[i * step + 1].recorded_at,
    pickup_outcome: i % 9 ? 'collected' : 'nothing_out', extra_cans: i % 4 ? 0 : 0.5, extra_gallons: i % 4 ? 0 : 15, note: i % 5 ? '' : 'Bins behind the gate, wet',
  }));
  const lookups = {
    trucksById: new Map([['t1', { id: 't1', name: 'Alpha' }]]),
    driversById: new Map([['d1', { id: 'd1', name: 'Ana' }]]),
    waypointsById: new Map(routeStops.slice(1).map((s, i) => [s.waypoint_id, { id: s.waypoint_id, customer_id: 'c' + i, address: i + ' Long Example Street, Leipzig', notes: i % 7 ? '' : 'Side door' }])),
    clientsById: new Map(routeStops.slice(1).map((s, i) => ['c' + i, { name: 'Customer ' + i }])),
  };
  const session = { id: 's', truck_id: 't1', driver_id: 'd1', route_number: 7, started_at: fixes[0].recorded_at, ended_at: fixes.at(-1).recorded_at, end_reason: 'completed', stops_serviced: stopCount, total_stops_planned: stopCount };
  const writer = await loadPdfWriter();
  const started = performance.now();
  const report = buildSessionReport(session, { pickups, gpsFixes: fixes, routeStops, lookups });
  const made = await buildTripPdf(report, { ...writer, tileUrl });
  const bytes = made.doc.output('arraybuffer').byteLength;
  return { ms: performance.now() - started, bytes, pages: made.doc.getNumberOfPages(), tiles: made.tiles, failedTiles: made.failedTiles };
};
window.ready = true;
</script>`;

async function benchPdf(browser) {
  const tiles = await startTileStandIn();
  const web = await serveWeb({ pages: { '/__bench__/pdf.html': BENCH_PAGE } });
  try {
    const { page, context } = await openPage(browser, `${web.origin}/__bench__/pdf.html`);
    await page.waitForFunction(() => window.ready);
    const times = [];
    let last;
    for (let i = 0; i < runs; i++) {
      last = await page.evaluate(([url]) => window.makePdf(url, 300, 5000), [tiles.template]);
      times.push(last.ms);
    }
    await context.close();
    console.log('trip PDF, 300 stops and 5,000 GPS fixes (goal: under 3 s)');
    console.log(`  ${last.pages} pages, ${(last.bytes / 1024).toFixed(0)} KiB, ${last.tiles} map tiles`);
    console.log(`  build: ${summary(times)} over ${runs} runs`);
  } finally {
    tiles.close();
    await web.close();
  }
}

async function benchDashboard(browser) {
  const server = await startServer();
  try {
    const team = { login: 'bench', name: 'Bench Fleet', password: 'bench pass' };
    await addTeam(server.dataDir, team);
    const signed = await signInTeam(server, team);
    const { client } = signed;
    const seedStart = performance.now();
    const trucks = await insertRows(client, 'map_trucks', Array.from({ length: 20 }, (_, i) => ({ name: `Truck ${i}`, active: true, is_simulator: false })));
    await insertRows(client, 'map_users', Array.from({ length: 20 }, (_, i) => ({ name: `Driver ${i}`, role: 'driver', active: true, is_admin: false, is_simulator: false, pin: '', password: '' })));
    await insertRows(client, 'map_routes', Array.from({ length: 30 }, (_, i) => ({ route_number: i + 1, name: `Route ${i + 1}`, is_active: true, weekdays: [['Mon', 'Tue', 'Wed', 'Thu', 'Fri'][i % 5]] })));
    const now = Date.now();
    const DAY = 86400000;
    // 400 runs over 40 days, 250 fixes and 50 pickups each.
    const sessions = Array.from({ length: 400 }, (_, i) => {
      const start = now - (i / 10) * DAY - 3600000;
      return { id: `run-${i}`, truck_id: trucks[i % 20].id, route_number: (i % 30) + 1, started_at: new Date(start).toISOString(), ended_at: new Date(start + 3 * 3600000).toISOString(), end_reason: 'completed', stops_serviced: 50, total_stops_planned: 60, distance_meters: 40000 };
    });
    for (let i = 0; i < sessions.length; i += 200) await insertRows(client, 'map_route_sessions', sessions.slice(i, i + 200));
    const fixes = [];
    const pickups = [];
    for (const s of sessions) {
      const t = Date.parse(s.started_at);
      for (let k = 0; k < 250; k++) fixes.push({ id: `${s.id}-f${k}`, session_id: s.id, truck_id: s.truck_id, route_number: s.route_number, lat: 43.7 + k * 0.0001, lon: 7.4 + k * 0.0001, recorded_at: new Date(t + k * 40000).toISOString() });
      for (let k = 0; k < 50; k++) pickups.push({ session_id: s.id, truck_id: s.truck_id, route_number: s.route_number, pickup_outcome: k % 10 ? 'collected' : 'nothing_out', extra_gallons: 0, recorded_at: new Date(t + k * 200000).toISOString() });
    }
    for (let i = 0; i < fixes.length; i += 1000) await insert(client, 'map_truck_locations', fixes.slice(i, i + 1000));
    for (let i = 0; i < pickups.length; i += 1000) await insert(client, 'map_waypoint_pickup_events', pickups.slice(i, i + 1000));
    console.log(`dashboard: seeded ${fixes.length} fixes, ${pickups.length} pickups, ${sessions.length} runs in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`);

    const { page, context } = await openPage(browser);
    await storeTeamSession(page, server.origin, signed);
    await page.goto(`${server.origin}/admin/`);
    await page.click('#gate-continue', { timeout: 30000 });
    await page.waitForFunction(() => document.body.dataset.loaded === 'true', null, { timeout: 60000 });
    const times = [];
    for (let i = 0; i <= runs; i++) {
      const before = await page.evaluate(() => performance.getEntriesByName('dashboard-load').length);
      if (i > 0) await page.click('#dashboard-refresh');
      await page.waitForFunction((n) => performance.getEntriesByName('dashboard-load').length > n, before, { timeout: 60000 });
      const entry = await page.evaluate(() => performance.getEntriesByName('dashboard-load').at(-1).duration);
      if (i > 0) times.push(entry); // the first load shares the page with the console's own load
    }
    const status = await page.textContent('#dashboard-status');
    await context.close();
    console.log('dashboard load and draw, 100,000 fixes and 20,000 pickups in the team');
    console.log(`  "${status}"`);
    console.log(`  Refresh to figures and tables drawn: ${summary(times)} over ${runs} runs`);
  } finally {
    await server.stop();
  }
}

const browser = await launchChromium();
try {
  await benchPdf(browser);
  await benchDashboard(browser);
} finally {
  await browser.close();
}
