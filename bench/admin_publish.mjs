// Save-and-publish time of one route in the admin console, in headless Chromium against
// tovrik-server: from the click on a weekday toggle to "Route saved." (the route row, its stop
// links rewritten, every list reloaded, the snapshot deleted and inserted). Needs
// build/tovrik-server. Run: node bench/admin_publish.mjs [runs] [stops]
import { launchChromium, openPage } from '../tests/e2e/lib/browser.mjs';
import { addTeam, startServer } from '../tests/e2e/lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from '../tests/e2e/lib/team-data.mjs';

const runs = Number(process.argv[2] ?? 8);
const stopCount = Number(process.argv[3] ?? 300);
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

const server = await startServer();
let browser;
try {
  const team = { login: 'bench', name: 'Bench Fleet', password: 'bench pass' };
  await addTeam(server.dataDir, team);
  const signed = await signInTeam(server, team);
  const { client } = signed;
  await insertRows(client, 'map_home_settings', [{ name: 'Depot', address: '1 Yard Rd', lat: 43.73, lon: 7.42, notes: '' }]);
  const [garbage] = await insertRows(client, 'map_services', [{ name: 'Garbage', color: '#3b82f6' }, { name: 'Recycling', color: '#22c55e' }]);
  const customers = await insertRows(client, 'map_customers', Array.from({ length: stopCount }, (_, i) => ({ name: `Customer ${i}` })));
  const waypoints = await insertRows(client, 'map_waypoints', customers.map((c, i) => ({ customer_id: c.id, label: `Stop ${i}`, address: `${i} Example St`, lat: 43.7 + i / 10000, lon: 7.4, notes: '', alert: '' })));
  await insertRows(client, 'map_waypoint_services', waypoints.map((w) => ({ waypoint_id: w.id, service_id: garbage.id, frequency: 'weekly', cart_count: 1, gallons_per_cart: 95 })));
  await insertRows(client, 'map_routes', [{ route_number: 1, name: 'Big route', is_active: true, weekdays: [] }]);
  await insertRows(client, 'map_route_waypoints', waypoints.map((w, i) => ({ route_number: 1, waypoint_id: w.id, sort_order: i })));

  browser = await launchChromium();
  const { page } = await openPage(browser);
  await storeTeamSession(page, server.origin, signed);
  await page.goto(`${server.origin}/admin/`);
  await page.click('#gate-continue');
  await page.waitForFunction(() => document.body.dataset.loaded === 'true');
  await page.click('#tab-button-routes');
  await page.click('[data-route-number="1"] .route-open');
  const times = [];
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => { document.getElementById('routes-status').textContent = ''; });
    const started = performance.now();
    await page.click('.weekdays [data-day="Mon"]');
    await page.waitForFunction(() => document.getElementById('routes-status').textContent.startsWith('Route saved'), null, { timeout: 60000 });
    times.push(performance.now() - started);
    // PROFILE=1 prints the requests of the last save with their start and duration.
    if (process.env.PROFILE && i === runs - 1) {
      const requests = await page.evaluate(() => performance.getEntriesByType('resource').slice(-30)
        .map((e) => `${e.startTime.toFixed(0)} +${e.duration.toFixed(0)} ms ${e.name.replace(/^.*\/rest\/v1\//, '').slice(0, 60)}`));
      console.log(requests.join('\n'));
    }
  }
  const { count } = await client.from('map_published_waypoints').select('id', { count: 'exact', head: true }).eq('route_number', 1);
  if (count !== stopCount + 1) throw new Error(`published ${count} rows, expected ${stopCount + 1}`);
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`admin save-and-publish, headless Chromium against tovrik-server, ${stopCount}-stop route, ${runs} saves`);
  console.log(`  click to "Route saved.": median ${percentile(sorted, 0.5).toFixed(0)} ms, p90 ${percentile(sorted, 0.9).toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms`);
} finally {
  await browser?.close();
  await server.stop();
}
