// Dashboard, Live and Reports in headless Chromium against tovrik-server, over a recorded run:
// a real GPS trail (Leipzig) with pickups and a proof photo, tiles from a loopback stand-in. The
// dashboard figures, a live truck moving on the next refresh (page clock), the report detail,
// the CSV line by line, and the PDF turned into PNG pages and checked for its map and table.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from './lib/team-data.mjs';
import { startTileStandIn } from './lib/tile-stand-in.mjs';
import { readGpxFixes } from '../js/lib/gpx.mjs';
import { colorForTruck } from '../../web/shared/report-pdf.js';
import { formatLocalDate, weekdayCodeForDate } from '../../web/shared/scheduling.js';

const TEAM = { login: 'east', name: 'East Crew', password: 'east crew pass' };
const TILE = [163, 217, 165];
const SHOTS = process.env.TOVRIK_SHOTS; // a folder for screenshots while working on the pages
const trail = readGpxFixes(new URL('../fixtures/gps/test1.gpx', import.meta.url));
const MIN = 60000;

async function seed(client, now) {
  const iso = (ms) => new Date(ms).toISOString();
  const start = now - 3 * 60 * MIN;
  const fixes = trail.map((f) => ({ ...f, recorded_at: iso(start + Date.parse(f.recorded_at)) }));
  await insertRows(client, 'map_home_settings', [{ name: 'Yard', address: '1 Fučikstraße, Leipzig', lat: fixes[0].lat, lon: fixes[0].lon, notes: '' }]);
  const [garbage] = await insertRows(client, 'map_services', [{ name: 'Garbage', color: '#3b82f6' }]);
  const customers = await insertRows(client, 'map_customers', ['Ada "Bins", Ltd', 'Bo', 'Cy'].map((name) => ({ name, phone: '', email: '', notes: '', active: true })));
  const at = (i) => ({ lat: fixes[i].lat + 0.0001, lon: fixes[i].lon });
  const waypoints = await insertRows(client, 'map_waypoints', [
    { customer_id: customers[0].id, label: 'Ada front', address: '12 Swiftstraße, Leipzig', ...at(60), notes: 'Gate code 4411\nBeware of dog', alert: '' },
    { customer_id: customers[1].id, label: 'Bo curb', address: '3 Menckestraße', ...at(130), notes: '', alert: '' },
    { customer_id: customers[2].id, label: 'Cy bins', address: '9 Waldstraße', ...at(200), notes: '', alert: '' },
  ]);
  await insertRows(client, 'map_waypoint_services', waypoints.map((w) => ({ waypoint_id: w.id, service_id: garbage.id, frequency: 'weekly', cart_count: 1, gallons_per_cart: 30 })));
  const today = weekdayCodeForDate(new Date(now));
  await insertRows(client, 'map_routes', [
    { route_number: 1, name: 'Gohlis loop', is_active: true, weekdays: [today] },
    { route_number: 2, name: 'Retired', is_active: false, weekdays: [today] },
  ]);
  await insertRows(client, 'map_route_waypoints', waypoints.map((w, i) => ({ route_number: 1, waypoint_id: w.id, sort_order: i })));
  const [ana, bo] = await insertRows(client, 'map_users', ['Ana', 'Bo'].map((name) => ({ name, role: 'driver', active: true, is_admin: false, is_simulator: false, pin: '', password: '' })));
  const [alpha, bravo, charlie, delta] = await insertRows(client, 'map_trucks', ['Alpha', 'Bravo', 'Charlie', 'Delta'].map((name) => ({ name, active: true, is_simulator: false })));

  const session = (id, truck, driver, startedMs, endedMs, extra = {}) => ({
    id, truck_id: truck.id, driver_id: driver.id, route_number: 1, is_simulation: false, session_type: 'normal',
    started_at: iso(startedMs), ended_at: endedMs === null ? null : iso(endedMs), end_reason: endedMs === null ? null : 'completed',
    total_stops_planned: 3, stops_serviced: 0, stops_skipped: 0, total_extra_gallons: 0, distance_meters: 0, gps_fix_count: 0, ...extra,
  });
  const ended = Date.parse(fixes.at(-1).recorded_at) + MIN;
  await insertRows(client, 'map_route_sessions', [
    session('run-alpha', alpha, ana, start, ended, { stops_serviced: 2, total_extra_gallons: 15, distance_meters: 20000, gps_fix_count: 264, stops_skipped: 1 }),
    session('run-old', alpha, ana, now - 12 * 24 * 60 * MIN, now - 12 * 24 * 60 * MIN + 90 * MIN, { stops_serviced: 3 }),
    session('run-sim', alpha, ana, now - 2 * 24 * 60 * MIN, now - 2 * 24 * 60 * MIN + 30 * MIN, { is_simulation: true, stops_serviced: 3 }),
    session('run-capture', alpha, ana, now - 24 * 60 * MIN, now - 24 * 60 * MIN + 30 * MIN, { session_type: 'order_capture' }),
    session('run-bravo', bravo, bo, now - 20 * MIN, null),
    session('run-charlie', charlie, bo, now - 60 * MIN, now - 5 * MIN),
    session('run-delta', delta, bo, now - 50 * MIN, null),
  ]);
  // A long history: the Reports list then asks for the last fixes of more runs than one request
  // line can name.
  await insertRows(client, 'map_route_sessions', Array.from({ length: 250 }, (_, i) =>
    session(crypto.randomUUID(), delta, bo, now - (40 + i) * 24 * 60 * MIN, now - (40 + i) * 24 * 60 * MIN + 60 * MIN)));
  for (let i = 0; i < fixes.length; i += 100) {
    await insertRows(client, 'map_truck_locations', fixes.slice(i, i + 100).map((f, j) => ({
      id: `fix-${i + j}`, session_id: 'run-alpha', truck_id: alpha.id, driver_id: ana.id, route_number: 1, lat: f.lat, lon: f.lon, recorded_at: f.recorded_at,
    })));
  }
  const live = fixes[150];
  await insertRows(client, 'map_truck_locations', [
    { id: 'bravo-1', session_id: 'run-bravo', truck_id: bravo.id, driver_id: bo.id, route_number: 1, lat: live.lat, lon: live.lon, recorded_at: iso(now - MIN) },
    { id: 'charlie-1', session_id: 'run-charlie', truck_id: charlie.id, driver_id: bo.id, route_number: 1, lat: live.lat, lon: live.lon, recorded_at: iso(now - 2 * MIN) },
    { id: 'delta-1', session_id: 'run-delta', truck_id: delta.id, driver_id: bo.id, route_number: 1, lat: live.lat, lon: live.lon, recorded_at: iso(now - 11 * MIN) },
  ]);
  const [pickAda] = await insertRows(client, 'map_waypoint_pickup_events', [
    { session_id: 'run-alpha', route_number: 1, waypoint_id: waypoints[0].id, customer_id: customers[0].id, driver_id: ana.id, truck_id: alpha.id, pickup_outcome: 'collected', extra_cans: 0.5, extra_gallons: 15, note: 'wet, heavy', recorded_at: fixes[61].recorded_at },
    { session_id: 'run-alpha', route_number: 1, waypoint_id: waypoints[1].id, customer_id: customers[1].id, driver_id: ana.id, truck_id: alpha.id, pickup_outcome: 'nothing_out', extra_cans: 0, extra_gallons: 0, note: '', recorded_at: fixes[131].recorded_at },
    { session_id: 'run-bravo', route_number: 1, waypoint_id: waypoints[2].id, customer_id: customers[2].id, driver_id: bo.id, truck_id: bravo.id, pickup_outcome: 'collected', extra_cans: 0, extra_gallons: 0, note: '', recorded_at: iso(now - 5 * MIN) },
    { session_id: 'run-sim', route_number: 1, waypoint_id: waypoints[2].id, customer_id: customers[2].id, pickup_outcome: 'collected', recorded_at: iso(now - 2 * 24 * 60 * MIN + 10 * MIN) },
  ]);
  const photoKey = `${(await client.from('map_teams').select('id')).data?.[0]?.id ?? 'team'}/${fixes[61].recorded_at.slice(0, 10)}/${pickAda.id}-left.jpg`;
  await client.storage.from('stop-proof-photos').upload(photoKey, new Blob([fs.readFileSync(new URL('../fixtures/gps/SOURCE.md', import.meta.url))], { type: 'image/jpeg' }), { contentType: 'image/jpeg', upsert: true });
  await insertRows(client, 'map_stop_proof_photos', [{
    id: `${pickAda.id}-left`, waypoint_id: waypoints[0].id, customer_id: customers[0].id, session_id: 'run-alpha', pickup_event_id: pickAda.id,
    side: 'left', storage_path: photoKey, captured_at: fixes[61].recorded_at, driver_id: ana.id, truck_id: alpha.id,
  }]);
  return { alpha, bravo, bo, fixes, live };
}

describe('dashboard, live map and reports in Chromium against tovrik-server', () => {
  let server;
  let tiles;
  let browser;
  let page;
  let team;
  let seeded;
  let errors;
  const now = Date.now();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrik-reports-'));
  const shot = async (name, fullPage = true) => {
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage });
  };

  before(async () => {
    // Every third tile is missing: the PDF must still have its map.
    tiles = await startTileStandIn({ color: TILE, missing: (z, x, y) => (x + y) % 3 === 0 });
    server = await startServer({ env: { TOVRIK_RASTER_TILE_URL: tiles.template } });
    await addTeam(server.dataDir, TEAM);
    team = await signInTeam(server, TEAM);
    seeded = await seed(team.client, now);
    browser = await launchChromium();
    ({ page, errors } = await openPage(browser));
    await page.setViewportSize({ width: 1280, height: 900 });
    await storeTeamSession(page, server.origin, team);
    await page.clock.install({ time: new Date(now) });
    await page.goto(`${server.origin}/admin/`);
    await page.click('#gate-continue');
    await page.waitForFunction(() => document.body.dataset.loaded === 'true');
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    tiles?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('dashboard: figures, caveat, recent runs and the routes due', async () => {
    await page.waitForFunction(() => /recent run\(s\) loaded\./.test(document.getElementById('dashboard-status').textContent), null, { timeout: 60000 });
    const figures = await page.$$eval('#dashboard-figures .kpi', (els) => els.map((e) => [...e.children].map((c) => c.textContent)));
    const today = weekdayCodeForDate(new Date(now));
    assert.deepEqual(figures, [
      ['Runs · 7 days', '2', 'Ended trips'],
      ['Stops · 7 days', '3', 'Pickup events, last 7 days'],
      ['Live trucks', '1', 'GPS in the last 10 min'],
      ['Routes due today', '1', `${today} · from route weekdays`],
    ]);
    assert.match(await page.textContent('#dashboard-caveat'), /^Excludes simulations and Capture Order recordings\./);
    assert.equal(await page.textContent('#dashboard-status'), '15 recent run(s) loaded.');
    const recent = await page.$$eval('#dashboard-recent tbody tr', (rows) => rows.map((r) => [...r.cells].slice(1).map((c) => c.textContent)));
    assert.equal(recent.length, 15);
    assert.deepEqual(recent.slice(0, 5).map((r) => r[1]), ['Bravo', 'Delta', 'Charlie', 'Alpha', 'Alpha']);
    assert.deepEqual(recent[3], ['Ana', 'Alpha', '1', '14m', '2 / 3', 'Completed']);
    // Its truck reported a minute ago: in progress, though the Reports list has not been opened.
    assert.equal(recent[0][5], 'In progress');
    assert.equal(recent[1][5], 'Abandoned', 'open, quiet for 11 minutes');
    const upcoming = await page.$$eval('#dashboard-upcoming tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(upcoming.map((r) => r.slice(2)), [['1', 'Gohlis loop', '3 / 3']]);
    assert.match(upcoming[0][0], /today$/);

    // Duration, descending then ascending: open runs last both ways.
    await page.click('#dashboard-recent th[data-key="duration"] button');
    assert.equal(await page.getAttribute('#dashboard-recent th[data-key="duration"]', 'aria-sort'), 'descending');
    const durations = () => page.$$eval('#dashboard-recent tbody tr', (rows) => rows.map((r) => r.cells[4].textContent));
    const desc = await durations();
    assert.deepEqual([...desc.slice(0, 2), ...desc.slice(-4)], ['1h 30m', '1h 0m', '55m', '14m', '', '']);
    await page.click('#dashboard-recent th[data-key="duration"] button');
    const asc = await durations();
    assert.deepEqual([...asc.slice(0, 3), ...asc.slice(-3)], ['14m', '55m', '1h 0m', '1h 30m', '', '']);
    await shot('dashboard');

    // Without the pickup log the figure falls back to the runs' own totals.
    await page.route('**/rest/v1/map_waypoint_pickup_events*', (route) => route.fulfill({ status: 503, contentType: 'application/json', body: '{"message":"down"}' }));
    await page.click('#dashboard-refresh');
    await page.waitForFunction(() => /Session totals/.test(document.getElementById('kpi-stops').textContent), null, { timeout: 60000 });
    assert.deepEqual(await page.$$eval('#kpi-stops span', (els) => els.map((e) => e.textContent)), ['Stops · 7 days', '2', 'Session totals (pickup log unavailable)']);
    await page.unroute('**/rest/v1/map_waypoint_pickup_events*');

    // An upcoming route opens the Calendar on its day, filtered to it.
    await page.click('#dashboard-upcoming tbody tr');
    await page.waitForSelector('#tab-calendar #cal-route-filter');
    assert.equal(await page.getAttribute('#tab-button-calendar', 'aria-selected'), 'true');
    assert.equal(await page.inputValue('#cal-route-filter'), '1');
    assert.match(await page.textContent('#calendar-root .day-panel h3'), new RegExp(new Date(now).toLocaleDateString('en-US', { weekday: 'long' })));
    await page.click('#tab-button-dashboard');
  });

  test('live map: one truck live, and it moves with an estimated speed on the next refresh', async () => {
    await page.click('#tab-button-liveMap');
    await page.waitForFunction(() => document.getElementById('live-status').textContent === '1 truck(s) active', null, { timeout: 60000 });
    assert.deepEqual(await page.$$eval('#live-legend li', (els) => els.map((e) => e.textContent)), ['Bravo · — · 1m']);
    const badge = '.leaflet-marker-icon .truck-badge';
    assert.equal(await page.textContent(badge), 'BR');
    const before = await page.$eval(badge, (e) => e.getBoundingClientRect().top);

    // Ten seconds on, 150 m further north, no reported speed.
    await insertRows(team.client, 'map_truck_locations', [{
      id: 'bravo-2', session_id: 'run-bravo', truck_id: seeded.bravo.id, driver_id: seeded.bo.id, route_number: 1,
      lat: seeded.live.lat + 150 / 111195, lon: seeded.live.lon, recorded_at: new Date(now - 60000 + 10000).toISOString(),
    }]);
    // A refresh already under way when the row went in shows the old fix; the next one moves it.
    await page.clock.fastForward(10000);
    await page.waitForFunction(() => /~34 mph/.test(document.getElementById('live-legend').textContent), null, { timeout: 40000 });
    assert.match(await page.textContent('#live-legend li'), /^Bravo · ~34 mph · \dm$/);
    const after = await page.$eval(badge, (e) => e.getBoundingClientRect().top);
    assert.ok(after < before, `the badge moved north on screen (${before} → ${after})`);
    await page.hover(badge);
    await page.waitForSelector('.leaflet-popup-content');
    assert.match(await page.textContent('.leaflet-popup-content'), /^BravoBo34 mph ~ \(est\.\)Route 1 • \dm ago$/);
    await shot('live');

    // The run ends: on the next refresh the truck is gone from the map and the legend.
    const { error } = await team.client.from('map_route_sessions').update({ ended_at: new Date(now).toISOString(), end_reason: 'completed' }).eq('id', 'run-bravo');
    assert.equal(error, null);
    await page.clock.fastForward(10000);
    await page.waitForFunction(() => document.getElementById('live-status').textContent === 'No trucks active', null, { timeout: 60000 });
    assert.equal(await page.$(badge), null);
    assert.equal(await page.textContent('#live-legend'), 'No trucks are currently active (no GPS in the last 10 min).');

    // Away from the tab the polling stops.
    await page.click('#tab-button-reports');
    const left = await page.evaluate(() => document.body.dataset.liveRefreshed);
    await page.clock.fastForward(30000);
    assert.equal(await page.evaluate(() => document.body.dataset.liveRefreshed), left);
  });

  let report;
  test('reports: the list, then the run opened with its path, metrics and stops', async () => {
    await page.waitForFunction(() => /run\(s\)$/.test(document.getElementById('reports-status').textContent), null, { timeout: 60000 });
    const rows = await page.$$eval('#report-runs tbody tr', (trs) => trs.map((r) => [r.dataset.sessionId, ...[...r.cells].slice(1).map((c) => c.textContent)]));
    assert.ok(!rows.some((r) => r[0] === 'run-capture' || r[0] === 'run-sim'));
    assert.equal(rows.length, 255);
    assert.equal(rows.find((r) => r[0] === 'run-bravo')[8], 'In progress', 'its last fix a minute ago, found among 255 runs');
    const alpha = rows.find((r) => r[0] === 'run-alpha');
    assert.deepEqual(alpha.slice(1), ['Ana', 'Alpha', '1', '14m', '12.4', '2 / 3', '15', 'Completed'], 'the list shows the stored mileage');
    await page.check('#report-sims');
    await page.waitForSelector('#report-runs tr[data-session-id="run-sim"]');
    assert.equal(await page.$('#report-runs tr[data-session-id="run-capture"]'), null, 'Capture Order runs never appear');
    assert.match(await page.textContent('#report-runs tr[data-session-id="run-sim"]'), /SIM/);
    await shot('reports-list', false);
    await page.fill('#report-from', formatLocalDate(new Date(now - 5 * 24 * 60 * MIN)));
    await page.dispatchEvent('#report-from', 'change');
    await page.waitForFunction(() => document.getElementById('reports-status').textContent === '5 run(s)', null, { timeout: 60000 });
    assert.deepEqual((await page.$$eval('#report-runs tbody tr', (trs) => trs.map((r) => r.dataset.sessionId))).sort(), ['run-alpha', 'run-bravo', 'run-charlie', 'run-delta', 'run-sim']);

    await page.click('#report-runs tr[data-session-id="run-alpha"]');
    await page.waitForSelector('#report-detail[data-map-ready="true"]', { timeout: 60000 });
    assert.equal(await page.textContent('#report-title'), 'Alpha · Route 1');
    assert.equal(await page.textContent('#report-map-status'), '264 GPS fix(es) · 4 route stop(s) on map');
    const metrics = Object.fromEntries(await page.$$eval('#report-metrics .metric', (els) => els.map((e) => [e.children[0].textContent, e.children[1].textContent])));
    assert.deepEqual(
      [metrics.Mileage, metrics['GPS fixes'], metrics['Stops serviced'], metrics['Stops skipped'], metrics['Extra gallons'], metrics['Nothing out'], metrics.Duration],
      ['5.94 mi', '264', '2 / 3', '1', '15', '1', '14m'],
    );
    const stops = await page.$$eval('#report-stops tbody tr', (trs) => trs.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(stops.map((r) => [r[0], r[2], r[3], r[4], r[5], r[6], r[7]]), [
      ['1', 'Ada "Bins", Ltd', '12 Swiftstraße, Leipzig', 'Collected', '½ can (15 gal)', 'Gate code 4411\nBeware of dog', 'wet, heavy'],
      ['2', 'Bo', '3 Menckestraße', 'Nothing out', '—', '', ''],
    ]);
    assert.equal(await page.$$eval('.stop-marker', (els) => els.length), 4);
    assert.equal(await page.$$eval('.stop-marker.serviced', (els) => els.length), 2);
    assert.ok(tiles.requests.length > 0, 'the detail map asked the configured tile server');
    await page.click('#report-stops tbody tr:first-child');
    assert.ok(await page.$('#report-stops tbody tr.focused'));
    await page.waitForSelector('.leaflet-popup-content');
    assert.match(await page.textContent('.leaflet-popup-content'), /^Stop 1Ada frontServiced: /);
    await shot('report-detail');

    // Back on the Dashboard, the open run with a fix a minute ago is in progress.
    await page.click('#tab-button-dashboard');
    await page.waitForFunction(() => [...document.querySelectorAll('#dashboard-recent tbody tr')]
      .some((tr) => tr.cells[2].textContent === 'Bravo' && tr.cells[6].textContent === 'In progress'), null, { timeout: 60000 });
    await page.locator('#dashboard-recent tbody tr', { hasText: '14m' }).click();
    await page.waitForSelector('#report-detail[data-map-ready="true"]', { timeout: 60000 });
    assert.equal(await page.textContent('#report-title'), 'Alpha · Route 1', 'a recent run opens in Reports');
    const { data } = await team.client.from('map_route_sessions').select('started_at, ended_at').eq('id', 'run-alpha').single();
    const { data: pickups } = await team.client.from('map_waypoint_pickup_events').select('recorded_at').eq('session_id', 'run-alpha').order('recorded_at');
    report = { ...data, pickupTimes: pickups.map((p) => p.recorded_at) };
  });

  test('CSV export: the file name and every line', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#report-csv')]);
    const day = report.started_at.slice(0, 10);
    assert.equal(download.suggestedFilename(), `trip-${day}-alpha-rt1.csv`);
    const file = path.join(work, 'trip.csv');
    await download.saveAs(file);
    const text = fs.readFileSync(file, 'utf8');
    assert.ok(text.endsWith('\n') && !text.includes('\r'));
    const lines = text.slice(0, -1).split('\n');
    const expected = [
      'Truck,Alpha', 'Driver,Ana', 'Route,1', 'Simulation,no', 'Status,Completed',
      `Started,${report.started_at}`, `Ended,${report.ended_at}`, 'Duration (min),14', 'Mileage (mi),5.94', 'GPS fixes,264',
      'Stops serviced,2', 'Stops planned,3', 'Stops skipped,1', 'Extra gallons,15', 'Nothing out,1', '',
      'Stop,Time,Customer,Address,Outcome,Extra cans,Extra gallons,Stop notes,Driver note',
      `1,${report.pickupTimes[0]},"Ada ""Bins"", Ltd","12 Swiftstraße, Leipzig",Collected,0.5,15,"Gate code 4411`,
      'Beware of dog","wet, heavy"',
      `2,${report.pickupTimes[1]},Bo,3 Menckestraße,Nothing out,0,0,,`,
    ];
    assert.equal(lines.length, expected.length);
    expected.forEach((line, i) => assert.equal(lines[i], line, `line ${i + 1}`));
  });

  test('PDF export: wordmark, title, the map from tiles with the missing ones plain, summary and stop table', async () => {
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.click('#report-pdf')]);
    assert.equal(download.suggestedFilename(), `trip-${report.started_at.slice(0, 10)}-alpha-rt1.pdf`);
    await page.waitForFunction(() => /^Saved /.test(document.getElementById('report-export-status').textContent));
    assert.match(await page.textContent('#report-export-status'), /^Saved trip-.*\.pdf\. \d+ of \d+ map tile\(s\) could not be loaded; the map shows a plain background there\.$/);
    const pdf = path.join(work, 'trip.pdf');
    await download.saveAs(pdf);
    execFileSync('pdftoppm', ['-png', '-r', '72', pdf, path.join(work, 'page')]);
    const pages = fs.readdirSync(work).filter((f) => /^page-\d+\.png$/.test(f)).sort();
    if (SHOTS) fs.copyFileSync(path.join(work, pages[0]), path.join(SHOTS, 'trip-pdf-page-1.png'));

    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    for (const part of ['Trip Report — Alpha · Route 1', 'Driver: Ana', 'Status: Completed', 'Route path', 'Started', 'Nothing out', '5.94 mi',
      'Ada "Bins", Ltd', '½ can (15 gal)', 'Gate code 4411', 'Beware of dog', 'wet, heavy', '3 Menckestraße']) {
      assert.ok(text.includes(part), `PDF text has ${part}:\n${text}`);
    }
    assert.match(text, /14m\s+5\.94 mi\s+264\s+2\s*\/\s*3\s+1\s+15\s+1/, 'the summary row');
    assert.equal(pages.length, 1);
    // Pixels of the map area (below the title, full content width): tile colour, the plain
    // background of the missing tiles, and the path in the truck's colour.
    const hex = colorForTruck(seeded.alpha.id);
    // Drawn at 0.9 opacity over tiles and background.
    const truck = [1, 3, 5].map((i, k) => 0.9 * parseInt(hex.slice(i, i + 2), 16) + 0.1 * [200, 222, 190][k]);
    const counts = await page.evaluate(async ({ b64, targets }) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      // Letter landscape at 72 dpi: 792 × 612; the map sits 36 pt in, about 90 to 340 pt down.
      const { data } = ctx.getImageData(40, 100, 712, 220);
      const hits = targets.map(() => 0);
      for (let i = 0; i < data.length; i += 4) {
        targets.forEach(([t, tolerance], k) => {
          if (Math.abs(data[i] - t[0]) < tolerance && Math.abs(data[i + 1] - t[1]) < tolerance && Math.abs(data[i + 2] - t[2]) < tolerance) hits[k]++;
        });
      }
      return { size: [bitmap.width, bitmap.height], hits };
    }, { b64: fs.readFileSync(path.join(work, pages[0])).toString('base64'), targets: [[TILE, 10], [[0xe8, 0xe4, 0xdc], 6], [truck, 24]] });
    assert.deepEqual(counts.size, [792, 612]);
    const [tilePx, plainPx, pathPx] = counts.hits;
    assert.ok(tilePx > 5000, `tile pixels: ${tilePx}`);
    assert.ok(plainPx > 2000, `plain background where tiles were missing: ${plainPx}`);
    assert.ok(pathPx > 200, `path pixels: ${pathPx}`);
    assert.deepEqual(errors, []);
  });
});
