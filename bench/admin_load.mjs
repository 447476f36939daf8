// Time for the admin console to load a large team, in headless Chromium against tovrik-server:
// page start to the tab bar shown, and to every list loaded and drawn (the tab bar is then
// interactive with all data). Needs build/tovrik-server.
// Run: node bench/admin_load.mjs [runs] [customers] [waypoints] [routes]
import { launchChromium, openPage } from '../tests/e2e/lib/browser.mjs';
import { addTeam, startServer } from '../tests/e2e/lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from '../tests/e2e/lib/team-data.mjs';

const runs = Number(process.argv[2] ?? 5);
const customerCount = Number(process.argv[3] ?? 5000);
const waypointCount = Number(process.argv[4] ?? 10000);
const routeCount = Number(process.argv[5] ?? 300);
const BATCH = 1000;

async function insertAll(client, table, rows) {
  const stored = [];
  for (let i = 0; i < rows.length; i += BATCH) stored.push(...(await insertRows(client, table, rows.slice(i, i + BATCH))));
  return stored;
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

const server = await startServer();
let browser;
try {
  const team = { login: 'bench', name: 'Bench Fleet', password: 'bench pass' };
  await addTeam(server.dataDir, team);
  const signed = await signInTeam(server, team);
  const { client } = signed;
  const seedStart = performance.now();
  const [garbage] = await insertRows(client, 'map_services', [{ name: 'Garbage', color: '#3b82f6' }, { name: 'Recycling', color: '#22c55e' }]);
  await insertRows(client, 'map_home_settings', [{ name: 'Home', address: '1 Yard Rd', lat: 43.73, lon: 7.42, notes: '' }]);
  const customers = await insertAll(client, 'map_customers', Array.from({ length: customerCount }, (_, i) => ({ name: `Customer ${i}`, phone: '', email: '', notes: '', active: true })));
  const waypoints = await insertAll(client, 'map_waypoints', Array.from({ length: waypointCount }, (_, i) => ({
    customer_id: customers[i % customers.length].id, label: '', address: `${i} Example Street`, lat: 43.7 + (i % 100) / 1000, lon: 7.4 + Math.floor(i / 100) / 1000,
  })));
  await insertAll(client, 'map_waypoint_services', waypoints.map((w) => ({ waypoint_id: w.id, service_id: garbage.id, frequency: 'weekly', cart_count: 1, gallons_per_cart: 30 })));
  await insertAll(client, 'map_routes', Array.from({ length: routeCount }, (_, i) => ({ route_number: i + 1, name: `Route ${i + 1}`, is_active: true, weekdays: ['Mon'] })));
  await insertAll(client, 'map_route_waypoints', waypoints.map((w, i) => ({ route_number: (i % routeCount) + 1, waypoint_id: w.id, sort_order: Math.floor(i / routeCount) })));
  await insertAll(client, 'map_users', Array.from({ length: 40 }, (_, i) => ({ name: `Driver ${i}`, role: 'driver', active: true, is_admin: false, is_simulator: false, pin: '', password: '' })));
  await insertAll(client, 'map_trucks', Array.from({ length: 20 }, (_, i) => ({ name: `Truck ${i}`, active: true, is_simulator: false })));
  console.log(`seeded in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`);

  browser = await launchChromium();
  const shown = [];
  const loaded = [];
  for (let i = 0; i < runs; i++) {
    const { page, context } = await openPage(browser);
    await storeTeamSession(page, server.origin, signed);
    await page.goto(`${server.origin}/admin/?run=${i}`);
    await page.click('#gate-continue', { timeout: 30000 });
    await page.waitForFunction(() => document.body.dataset.loaded, null, { timeout: 60000 });
    const marks = await page.evaluate(() => ({
      loaded: (({ startTime, detail }) => ({ startTime, detail }))(performance.getEntriesByName('admin-data-loaded')[0]),
      ok: document.body.dataset.loaded,
      drivers: document.querySelectorAll('#user-list .list-row').length,
    }));
    if (marks.ok !== 'true' || marks.drivers !== 40) throw new Error(`load failed: ${JSON.stringify(marks)}`);
    // Page start to data drawn, minus the time a person spends on the gate (the click).
    const total = marks.loaded.startTime - marks.loaded.detail.ms;
    shown.push(total);
    loaded.push(marks.loaded.detail.ms);
    await context.close();
  }
  const report = (label, values) => {
    const sorted = [...values].sort((a, b) => a - b);
    console.log(`  ${label}: median ${percentile(sorted, 0.5).toFixed(0)} ms, p90 ${percentile(sorted, 0.9).toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms`);
  };
  console.log(`admin console load, headless Chromium against tovrik-server, ${runs} page loads`);
  console.log(`  team: ${customerCount} customers, ${waypointCount} waypoints (each with a service and on a route), ${routeCount} routes`);
  report('page start to the shell shown (gate passed)', shown);
  report('shell shown to every list loaded and drawn', loaded);
  report('page start to loaded, without the gate click', shown.map((s, i) => s + loaded[i]));
} finally {
  await browser?.close();
  await server.stop();
}
