// The route editor in headless Chromium against tovrik-server: a route built, reordered,
// scheduled and published from the console; the launcher then offers it with its stop count; an
// inactive stop leaves the snapshot; a refused publish is reported and the next save publishes;
// the depot moves through geocoding (a loopback stand-in for Nominatim with recorded answers).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from './lib/team-data.mjs';

const TEAM = { login: 'west', name: 'West Crew', password: 'west crew pass' };

async function seed(client) {
  await insertRows(client, 'map_home_settings', [{ name: 'Depot', address: '1 Yard Rd, Monaco', lat: 43.7325, lon: 7.4189, notes: '' }]);
  const [garbage, recycling] = await insertRows(client, 'map_services', [{ name: 'Garbage', color: '#3b82f6' }, { name: 'Recycling', color: '#22c55e' }]);
  const customers = await insertRows(client, 'map_customers', ['Ada', 'Bo', 'Cy'].map((name) => ({ name, phone: '', email: '', notes: '', active: true })));
  const wp = (customer, label, address, lat, lon) => ({ customer_id: customer.id, label, address, lat, lon, notes: '', alert: '' });
  const waypoints = await insertRows(client, 'map_waypoints', [
    wp(customers[0], 'Ada front', '2 Main St', 43.731, 7.42),
    wp(customers[1], 'Bo curb', '3 Main St', 43.733, 7.421),
    wp(customers[2], 'Cy bins', '4 Main St', 43.734, 7.422),
    wp(customers[2], 'Cy shed', '5 Harbour Rd', 43.735, 7.423),
  ]);
  await insertRows(client, 'map_waypoint_services', [
    ...waypoints.map((w) => ({ waypoint_id: w.id, service_id: garbage.id, frequency: 'weekly', cart_count: 2, gallons_per_cart: 95 })),
    { waypoint_id: waypoints[0].id, service_id: recycling.id, frequency: 'biweekly', cart_count: 1, gallons_per_cart: 60 },
  ]);
  const [ana] = await insertRows(client, 'map_users', [{ name: 'Ana', role: 'driver', active: true, is_admin: false, is_simulator: false, pin: '', password: '' }]);
  const [truck] = await insertRows(client, 'map_trucks', [{ name: 'Alpha', active: true, is_simulator: false }]);
  await insertRows(client, 'map_driver_routes', [{ driver_id: ana.id, route_number: 1, position: 1 }]);
  await insertRows(client, 'map_driver_trucks', [{ driver_id: ana.id, truck_id: truck.id }]);
  return Object.fromEntries(waypoints.map((w) => [w.label, w.id]));
}

describe('route editor in Chromium against tovrik-server', () => {
  let server;
  let browser;
  let team;
  let ids;
  let page;
  let context;
  const prompts = [];

  const published = async () => {
    const { data, error } = await team.client.from('map_published_waypoints').select('*').eq('route_number', 1).order('sort_order');
    assert.equal(error, null);
    return data;
  };
  const status = () => page.textContent('#routes-status');
  const waitStatus = (text) => page.waitForFunction((t) => document.getElementById('routes-status').textContent === t, text, { timeout: 20000 });

  let geocoder;
  before(async () => {
    const recorded = fs.readFileSync(new URL('../fixtures/geocoding/search_elbphilharmonie-hamburg.json', import.meta.url));
    const empty = fs.readFileSync(new URL('../fixtures/geocoding/empty_result.json', import.meta.url));
    geocoder = http.createServer((req, res) => {
      const q = new URL(req.url, 'http://x').searchParams.get('q') ?? '';
      res.setHeader('access-control-allow-origin', '*');
      res.end(q.includes('Elbphilharmonie') ? recorded : empty);
    });
    geocoder.listen(0, '127.0.0.1');
    await once(geocoder, 'listening');
    server = await startServer({ env: { TOVRIK_NOMINATIM_URL: `http://127.0.0.1:${geocoder.address().port}` } });
    await addTeam(server.dataDir, TEAM);
    team = await signInTeam(server, TEAM);
    ids = await seed(team.client);
    browser = await launchChromium();
    ({ page, context } = await openPage(browser));
    page.on('dialog', (dialog) => {
      prompts.push(dialog.message());
      void (dialog.type() === 'prompt' ? dialog.accept(prompts.answer ?? dialog.defaultValue()) : dialog.accept());
    });
    await storeTeamSession(page, server.origin, team);
    await page.goto(`${server.origin}/admin/`);
    await page.click('#gate-continue');
    await page.waitForFunction(() => document.body.dataset.loaded === 'true');
    await page.click('#tab-button-routes');
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    geocoder?.close();
  });

  test('build a route: create, name, add stops, move one, set its weekday; the snapshot and the launcher follow', async () => {
    await page.click('button:text-is("Create New Route")');
    await page.waitForSelector('#route-name');
    assert.equal(await page.inputValue('#route-name'), 'Route 1');
    await page.fill('#route-name', 'North loop');
    await page.press('#route-name', 'Tab');
    await page.click('#route-add');
    for (const label of ['Ada front', 'Bo curb', 'Cy bins']) {
      await page.fill('#route-search', label);
      await page.click(`#route-search-results [data-waypoint-id="${ids[label]}"]`);
      await waitStatus('Route saved.');
    }
    await page.fill('#route-search', 'zzz');
    assert.equal(await page.textContent('#route-search-results'), 'No matches. Create a new one below.');

    // "#" on stop 3, to position 1.
    prompts.answer = '1';
    await page.click(`#route-stop-list [data-waypoint-id="${ids['Cy bins']}"] .move`);
    assert.equal(prompts.at(-1), 'Move stop 3 to which position? (1–3)');
    await waitStatus('Route saved.');
    assert.deepEqual(await page.$$eval('#route-stop-list .stop-chip', (c) => c.map((e) => e.textContent)), ['3→1', '1→2', '2→3']);
    prompts.answer = '2.5';
    await page.click(`#route-stop-list [data-waypoint-id="${ids['Bo curb']}"] .move`);
    assert.equal(await status(), 'Enter a whole number between 1 and 3.');

    await page.click('.weekdays [data-day="Mon"]');
    await waitStatus('Route saved.');

    const { data: route } = await team.client.from('map_routes').select('name, caption, is_active, weekdays').eq('route_number', 1).single();
    assert.deepEqual(route, { name: 'North loop', caption: 'North loop', is_active: true, weekdays: ['Mon'] });
    const rows = await published();
    assert.deepEqual(rows.map((r) => [r.sort_order, r.nickname, r.is_home]), [[0, 'Depot', true], [1, 'Cy bins', false], [2, 'Ada front', false], [3, 'Bo curb', false]]);
    assert.deepEqual(rows[2].service_names, ['Garbage 2x95gal weekly', 'Recycling 1x60gal biweekly']);
    assert.deepEqual(rows[2].service_colors, ['#3b82f6', '#22c55e']);
    assert.equal(rows[1].customer_name, 'Cy');

    const launcher = await context.newPage();
    await launcher.goto(`${server.origin}/index.html`);
    await launcher.click('[aria-label="Select Ana"]');
    await launcher.click('[aria-label="Select Alpha"]');
    await launcher.waitForSelector('[aria-label="Open route 1"]');
    assert.equal(await launcher.textContent('[data-route-number="1"] .card-sub'), '3 stops');
    await launcher.close();
  });

  test('an inactive stop leaves the snapshot at once', async () => {
    await page.check(`#route-stop-list [data-waypoint-id="${ids['Ada front']}"] .inactive-toggle`);
    await waitStatus('Route published.');
    assert.deepEqual((await published()).map((r) => r.nickname), ['Depot', 'Cy bins', 'Bo curb']);
    assert.equal(await page.$(`#route-stop-list [data-waypoint-id="${ids['Ada front']}"]`), null, 'hidden while "Hide inactive stops" is on');
  });

  test('a refused publish is an error, not success; the next save publishes', async () => {
    await page.route('**/rest/v1/map_published_waypoints*', (route) =>
      route.request().method() === 'POST'
        ? route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ code: 'XX000', message: 'storage is full' }) })
        : route.continue());
    await page.click('.weekdays [data-day="Wed"]');
    await page.waitForFunction(() => document.getElementById('routes-status').dataset.kind === 'error', null, { timeout: 20000 });
    assert.match(await status(), /^Route saved, but publishing failed: Publishing the stops failed: storage is full\./);
    assert.deepEqual(await published(), [], 'the old snapshot is gone, the console says so');
    await page.unroute('**/rest/v1/map_published_waypoints*');
    await page.click('.weekdays [data-day="Wed"]');
    await waitStatus('Route saved.');
    assert.deepEqual((await published()).map((r) => r.nickname), ['Depot', 'Cy bins', 'Bo curb']);
  });

  test('duplicate and delete', async () => {
    prompts.answer = '';
    await page.click('button:text-is("Duplicate Route") >> nth=0');
    await waitStatus('Duplicated to Route 2. It is hidden until saved.');
    assert.equal(await page.inputValue('#route-name'), 'North loop (Copy)');
    const { data: links } = await team.client.from('map_route_waypoints').select('waypoint_id, sort_order').eq('route_number', 2).order('sort_order');
    assert.deepEqual(links.map((l) => l.waypoint_id), [ids['Cy bins'], ids['Ada front'], ids['Bo curb']]);
    await page.click('button:text-is("Delete Route") >> nth=0');
    await waitStatus('Route deleted.');
    assert.deepEqual(await page.$$eval('#route-list .route-row', (rows) => rows.map((r) => r.dataset.routeNumber)), ['1']);
    assert.match(await page.textContent('#route-list .route-row .row-sub'), /^2 stops \(\+1 hidden\) · Mon · Ana \(Alpha\)$/);
  });

  test('the depot moves by its geocoded address and every route republishes with it', async () => {
    await page.click('#tab-button-settings');
    assert.equal(await page.inputValue('#home-address'), '1 Yard Rd, Monaco');
    await page.fill('#home-address', 'Nowhere at all');
    await page.click('#save-home');
    await page.waitForFunction(() => document.getElementById('home-status').textContent === 'Enter a valid home address first.');
    await page.fill('#home-name', 'Harbour depot');
    await page.fill('#home-address', 'Elbphilharmonie Hamburg');
    await page.click('#save-home');
    await page.waitForFunction(() => document.getElementById('home-status').textContent === 'Home saved.', null, { timeout: 20000 });
    const { data: home } = await team.client.from('map_home_settings').select('name, address, lat, lon').single();
    assert.deepEqual(home, { name: 'Harbour depot', address: 'Elbphilharmonie Hamburg', lat: 53.54129165, lon: 9.984205766993528 });
    const [first] = await published();
    assert.deepEqual([first.nickname, first.address, first.lat], ['Harbour depot', 'Elbphilharmonie Hamburg', 53.54129165]);
  });

  test('a stop created in the editor for a customer made on the spot; its season months republish it; back to top', async () => {
    await page.click('#tab-button-routes');
    await page.click('[data-route-number="1"] .route-open');
    await page.click('#route-add');
    await page.click('#route-create-open');
    const row = '#route-new-stop';
    const rowStatus = () => page.textContent('#route-new-stop-status');
    assert.equal(await page.textContent(`${row} .svc-block:nth-child(1) .chip-text`), 'Garbage · 1 can (30 gal) · weekly', 'the default-on service starts enabled');
    await page.fill(`${row} .stop-label`, 'Dock gate');
    await page.click('#route-new-stop-create');
    assert.equal(await rowStatus(), 'Select a customer.');

    // The New Customer dialog: required fields, then the customer is selected and the typed stop kept.
    await page.click(`${row} .new-stop-customer`);
    await page.click(`${row} .create-customer`);
    await page.fill('#new-customer-name', 'Dana');
    await page.click('#new-customer-dialog button[type=submit]');
    assert.equal(await page.textContent('#new-customer-status'), 'Phone is required.');
    await page.fill('#new-customer-phone', '555-0100');
    await page.fill('#new-customer-email', 'dana@example.org');
    await page.click('#new-customer-dialog button[type=submit]');
    await page.waitForSelector('#new-customer-dialog', { state: 'detached' });
    await page.waitForFunction(() => document.querySelector('#route-new-stop .new-stop-customer')?.value === 'Dana');
    assert.equal(await page.inputValue(`${row} .stop-label`), 'Dock gate');
    const { data: dana } = await team.client.from('map_customers').select('name, phone, email, active').eq('name', 'Dana').single();
    assert.deepEqual(dana, { name: 'Dana', phone: '555-0100', email: 'dana@example.org', active: true });

    await page.click('#route-new-stop-create');
    assert.equal(await rowStatus(), 'Set an address.');
    await page.click(`${row} .new-stop-address`);
    await page.fill(`${row} .wp-address`, 'Nowhere at all');
    await page.fill(`${row} .wp-alert`, '  Low   bridge ');
    await page.click('#route-new-stop-create');
    await page.waitForFunction(() => document.getElementById('route-new-stop-status')?.textContent === 'Could not geocode that address — pick a point on the map.');
    await page.fill(`${row} .wp-address`, 'Elbphilharmonie Hamburg');
    await page.click('#route-new-stop-create');
    await waitStatus('Route saved.');
    assert.equal(await page.$(row), null, 'the new stop row closes');
    const { data: [dock] } = await team.client.from('map_waypoints').select('id, label, address, lat, alert, customer_id').eq('label', 'Dock gate');
    assert.deepEqual([dock.address, dock.lat, dock.alert], ['Elbphilharmonie Hamburg', 53.54129165, 'Low bridge']);
    const last = (await published()).at(-1);
    assert.deepEqual([last.nickname, last.customer_name, last.alert, last.service_names], ['Dock gate', 'Dana', 'Low bridge', ['Garbage 1x30gal weekly']]);

    // Season months, counted from this month: a season elsewhere in the year unpublishes the stop,
    // one that holds this month publishes it again.
    const month = new Date().getMonth() + 1;
    const away = String(((month + 5) % 12) + 1);
    const dockRow = `#route-stop-list [data-waypoint-id="${dock.id}"]`;
    const clearStatus = () => page.evaluate(() => { document.getElementById('routes-status').textContent = ''; });
    await page.uncheck('#hide-inactive');
    await clearStatus();
    await page.check(`${dockRow} .seasonal-toggle`);
    await waitStatus('Route published.');
    for (const [select, value] of [['.season-start', away], ['.season-end', away]]) {
      await clearStatus();
      await page.selectOption(`${dockRow} ${select}`, value);
      await waitStatus('Route published.');
    }
    const season = async () => (await team.client.from('map_waypoints').select('seasonal_start_month, seasonal_end_month').eq('id', dock.id).single()).data;
    assert.deepEqual(await season(), { seasonal_start_month: Number(away), seasonal_end_month: Number(away) });
    assert.equal((await published()).some((r) => r.nickname === 'Dock gate'), false);
    await clearStatus();
    await page.selectOption(`${dockRow} .season-start`, String(month));
    await waitStatus('Route published.');
    assert.deepEqual(await season(), { seasonal_start_month: month, seasonal_end_month: Number(away) });
    assert.equal((await published()).at(-1).nickname, 'Dock gate');

    // Back to top: shown while the Home start row is out of view.
    await page.setViewportSize({ width: 1280, height: 420 });
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.waitForSelector('#route-back-to-top', { state: 'visible' });
    await page.click('#route-back-to-top');
    await page.waitForSelector('#route-back-to-top', { state: 'hidden' });
    await page.setViewportSize({ width: 1280, height: 720 });
  });
});
