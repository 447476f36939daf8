// The office's whole day in headless Chromium against tovrik-server: customers with waypoints
// and services (addresses geocoded by loopback stand-ins for Nominatim and Photon with recorded
// answers), the services browse, a route built, reordered, scheduled and published, the launcher
// offering it, the driver app loading exactly its stops, the calendar's counts, and an inactive stop
// leaving the snapshot and the driver app.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from './lib/team-data.mjs';
import { startMapServices } from './lib/map-services.mjs';
import { weekdayCodeForDate } from '../../web/shared/scheduling.js';

const TEAM = { login: 'east', name: 'East Crew', password: 'east crew pass' };
const fixture = (name) => fs.readFileSync(new URL(`../fixtures/geocoding/${name}`, import.meta.url));
// A 1×1 PNG for every raster tile, so the maps draw without the internet.
const TILE = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

function standIn() {
  const seen = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    seen.push(url);
    const q = url.searchParams.get('q') ?? '';
    res.setHeader('access-control-allow-origin', '*');
    if (url.pathname.startsWith('/tiles/')) return res.writeHead(200, { 'content-type': 'image/png' }).end(TILE);
    if (url.pathname === '/search') return res.end(q.includes('Elbphilharmonie') ? fixture('search_elbphilharmonie-hamburg.json') : fixture('empty_result.json'));
    if (url.pathname === '/reverse') return res.end(fixture('reverse_48.86_2.35.json'));
    if (url.pathname.startsWith('/route/v1/driving/')) return res.end(fs.readFileSync(new URL('../fixtures/osrm/berlin-three-stops-geojson.json', import.meta.url)));
    if (url.pathname === '/api/') return res.end(q.includes('Gambetta') ? fixture('photon_10-avenue-gambetta-paris.json') : fixture('photon_empty_result.json'));
    res.writeHead(404).end();
  });
  return { server, seen };
}

describe('the office’s day in Chromium against tovrik-server', () => {
  let server;
  let browser;
  let team;
  let page;
  let context;
  let geo;
  let mapServices;
  let identity;
  const dialogs = [];

  const rows = async (table, query = (q) => q) => {
    const { data, error } = await query(team.client.from(table).select('*'));
    assert.equal(error, null);
    return data;
  };
  const waitText = (selector, text) => page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text], { timeout: 20000 });
  // A route save's status may move on to "· offline data ready." at once: the line is cleared
  // before the action so that the wait sees this save's outcome, whichever of the two it shows.
  const saveBy = async (action, done = /^Route saved(\.| · offline data ready\.)$/) => {
    await page.evaluate(() => { document.getElementById('routes-status').textContent = ''; });
    await action();
    await page.waitForFunction((d) => new RegExp(d).test(document.getElementById('routes-status').textContent), done.source, { timeout: 20000 });
  };
  const rowSel = (label) => `#client-waypoints .wp-row:has(.wp-label[value="${label}"])`;

  before(async () => {
    geo = standIn();
    geo.server.listen(0, '127.0.0.1');
    await once(geo.server, 'listening');
    const base = `http://127.0.0.1:${geo.server.address().port}`;
    mapServices = await startMapServices();
    server = await startServer({ env: { ...mapServices.env, TOVRIK_NOMINATIM_URL: base, TOVRIK_PHOTON_URL: base, TOVRIK_RASTER_TILE_URL: `${base}/tiles/{z}/{x}/{y}.png`, TOVRIK_OSRM_URL: base } });
    await addTeam(server.dataDir, TEAM);
    team = await signInTeam(server, TEAM);
    await insertRows(team.client, 'map_home_settings', [{ name: 'Depot', address: 'Am Kaiserkai 1, Hamburg', lat: 53.5413, lon: 9.9841, notes: '' }]);
    await insertRows(team.client, 'map_services', [{ name: 'Garbage', color: '#3b82f6' }, { name: 'Recycling', color: '#22c55e' }]);
    const [ana] = await insertRows(team.client, 'map_users', [{ name: 'Ana', role: 'driver', active: true, is_admin: false, is_simulator: false, pin: '', password: '' }]);
    const [truck] = await insertRows(team.client, 'map_trucks', [{ name: 'Alpha', active: true, is_simulator: false }]);
    await insertRows(team.client, 'map_driver_routes', [{ driver_id: ana.id, route_number: 1, position: 1 }]);
    await insertRows(team.client, 'map_driver_trucks', [{ driver_id: ana.id, truck_id: truck.id }]);
    identity = { driver: ana.id, truck: truck.id };
    // Software WebGL, so the driver app's map starts.
    browser = await launchChromium({ args: ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'] });
    ({ page, context } = await openPage(browser));
    await page.setViewportSize({ width: 1280, height: 900 });
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      void (dialog.type() === 'prompt' ? dialog.accept(dialogs.answer ?? dialog.defaultValue()) : dialog.accept());
    });
    page.on('pageerror', (err) => console.error('page error:', err));
    await storeTeamSession(page, server.origin, team);
    await page.goto(`${server.origin}/admin/`);
    await page.click('#gate-continue');
    await page.waitForFunction(() => document.body.dataset.loaded === 'true');
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    geo?.server.close();
    await mapServices?.close();
  });

  test('customers: create, waypoints geocoded or picked from suggestions, services, badges and the delete guard', async () => {
    await page.click('#tab-button-clients');
    assert.equal(await page.textContent('#client-list'), 'No customers found.');
    await page.click('#new-client');
    assert.equal(await page.inputValue('#client-name'), 'New Client 1');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'client-name');
    await page.fill('#client-name', 'Ada Lovelace');
    await page.fill('#client-phone', '555-0100');
    await page.click('#client-save');
    await waitText('#client-status', 'Customer saved.');
    await page.waitForSelector('.history-panel.pickups .hint');
    assert.equal(await page.textContent('.history-panel.pickups .panel-body'), 'No pickup events recorded yet.');

    // A waypoint by a typed address: Nominatim answers; Garbage starts on, Recycling is opened.
    await page.click('#new-waypoint');
    const fresh = '#client-waypoints .wp-row.new';
    assert.match(await page.textContent(`${fresh} .svc-block:nth-child(1) .chip-text`), /^Garbage · 1 can \(30 gal\) · weekly$/);
    assert.equal(await page.textContent(`${fresh} .svc-block:nth-child(2) .chip-text`), '+ Add Recycling');
    await page.fill(`${fresh} .wp-label`, 'Front curb');
    await page.fill(`${fresh} .wp-address`, 'Elbphilharmonie Hamburg');
    await page.fill(`${fresh} .wp-alert`, '   ');
    await page.click(`${fresh} .svc-block:nth-child(2) summary`);
    await page.click(`${fresh} .svc-block:nth-child(2) .svc-freq[data-value="biweekly"]`);
    await page.fill(`${fresh} .svc-block:nth-child(2) .svc-anchor`, '2026-01-05');
    await page.click(`${fresh} .wp-create`);
    await waitText(`${rowSel('Front curb')} .wp-status`, 'Waypoint saved.');
    const [front] = await rows('map_waypoints', (q) => q.eq('label', 'Front curb'));
    assert.deepEqual([front.address, front.lat, front.lon, front.alert, front.needs_geocode], ['Elbphilharmonie Hamburg', 53.54129165, 9.984205766993528, '', false]);
    const entries = await rows('map_waypoint_services', (q) => q.eq('waypoint_id', front.id));
    assert.deepEqual(entries.map((e) => [e.frequency, e.cart_count, e.gallons_per_cart, e.cadence_anchor_date]).sort(), [['biweekly', 1, 30, '2026-01-05'], ['weekly', 1, 30, null]]);
    assert.equal(await page.$(`${rowSel('Front curb')} .badge.alert`), null, 'a blank alert raises no badge');

    // A waypoint from a Photon suggestion: its coordinates, no Nominatim request; a long alert is cut.
    await page.click('#new-waypoint');
    await page.fill(`${fresh} .wp-label`, 'Side gate');
    const searchesBefore = geo.seen.filter((u) => u.pathname === '/search').length;
    const suggestsBefore = geo.seen.filter((u) => u.pathname === '/api/').length;
    await page.fill(`${fresh} .wp-address`, 'av');
    await page.fill(`${fresh} .wp-address`, '10 avenue Gambetta');
    await page.waitForSelector(`${fresh} .suggestions li`);
    assert.equal(await page.textContent(`${fresh} .suggestions li .main`), '10 Avenue Gambetta');
    await page.press(`${fresh} .wp-address`, 'ArrowDown');
    await page.press(`${fresh} .wp-address`, 'Enter');
    assert.equal(await page.inputValue(`${fresh} .wp-address`), '10 Avenue Gambetta, Paris, Île-de-France, 75020, France');
    assert.equal(geo.seen.filter((u) => u.pathname === '/api/').length - suggestsBefore, 1, 'none for two characters, one after the last key');
    await page.fill(`${fresh} .wp-alert`, 'Gate code 4471 - dog in yard. '.repeat(12).replaceAll(' ', '_'));
    await page.click(`${fresh} .wp-create`);
    await waitText(`${rowSel('Side gate')} .wp-status`, 'Waypoint saved.');
    const [side] = await rows('map_waypoints', (q) => q.eq('label', 'Side gate'));
    assert.deepEqual([side.lat, side.lon], [48.8631927, 2.3890894]);
    assert.equal(side.alert.length, 240);
    assert.equal(geo.seen.filter((u) => u.pathname === '/search').length, searchesBefore, 'picked coordinates are not geocoded again');
    assert.deepEqual(await page.$$eval(`${rowSel('Side gate')} .badge`, (b) => b.map((e) => e.textContent)), ['ALERT']);

    // An address nobody knows stays unsaved.
    await page.click('#new-waypoint');
    await page.fill(`${fresh} .wp-label`, 'Nowhere');
    await page.fill(`${fresh} .wp-address`, 'Nowhere at all');
    await page.click(`${fresh} .wp-create`);
    await waitText(`${fresh} .wp-status`, 'Could not geocode address.');
    await page.click(`${fresh} .wp-cancel`);

    await page.click('#client-delete');
    assert.equal(await page.textContent('#client-status'), 'Delete blocked: remove this customer\'s waypoints first.');

    // A second customer; a seasonal flag shows as a badge.
    await page.click('#client-back');
    await page.click('#new-client');
    await page.fill('#client-name', 'Bo Brown');
    await page.click('#client-save');
    await waitText('#client-status', 'Customer saved.');
    await page.click('#new-waypoint');
    await page.fill(`${fresh} .wp-label`, 'Bo bins');
    await page.fill(`${fresh} .wp-address`, 'Elbphilharmonie Hamburg');
    await page.click(`${fresh} .wp-create`);
    await waitText(`${rowSel('Bo bins')} .wp-status`, 'Waypoint saved.');
    await page.check(`${rowSel('Bo bins')} .seasonal-toggle`);
    await page.waitForSelector(`${rowSel('Bo bins')} .badge.seasonal`);
    assert.equal(await page.textContent(`${rowSel('Bo bins')} .badge.seasonal`), 'SEASONAL Apr–Nov');
    await page.uncheck(`${rowSel('Bo bins')} .seasonal-toggle`);
    await page.waitForFunction((s) => !document.querySelector(s), `${rowSel('Bo bins')} .badge.seasonal`);

    await page.click('#client-back');
    await page.fill('#client-search', 'gambetta');
    assert.deepEqual(await page.$$eval('#client-list .client-row .row-title', (r) => r.map((e) => e.textContent)), ['Ada Lovelace']);
    assert.equal(await page.textContent('#client-list .client-row .pill'), '2 wp');
    await page.fill('#client-search', '');
  });

  test('services: a new colour, the browse by field, and a stop opened in Customers', async () => {
    await page.click('#tab-button-services');
    assert.deepEqual(await page.$$eval('#service-list .service-row .row-sub', (r) => r.map((e) => e.textContent)), ['3 waypoints', '1 waypoint']);
    await page.click('#new-service');
    assert.equal(await page.inputValue('#service-color'), '#ef4444');
    await page.click('#service-save');
    assert.equal(await page.textContent('#service-status'), 'Service name is required.');
    await page.click('#service-back');

    await page.click('#service-list .service-row:has-text("Garbage")');
    assert.equal(await page.textContent('.service-browse h3'), 'Garbage stops — browse by field');
    assert.equal(await page.textContent('.browse-count'), '3 stops — click to edit in Customers');
    await page.click('.browse-fields [data-field="cart_count"]');
    assert.equal(await page.textContent('.browse-values'), '1 3');
    assert.match(await page.textContent('.combos summary'), /^Combo distribution \(read-only, 1 group\)$/);
    await page.click('.browse-stops button:has-text("Side gate")');
    await page.waitForSelector(`${rowSel('Side gate')}.highlight`);
    assert.equal(await page.getAttribute('#tab-button-clients', 'aria-selected'), 'true');
    assert.equal(await page.$eval(`${rowSel('Side gate')} .svc-block:nth-child(1)`, (d) => d.open), true, 'the service panel opens on the stop');
  });

  test('a route built from the new stops is published; the launcher offers it; the calendar counts it; an inactive stop leaves', async () => {
    const [front, , bo] = await Promise.all(['Front curb', 'Side gate', 'Bo bins'].map(async (l) => (await rows('map_waypoints', (q) => q.eq('label', l)))[0].id));
    await page.click('#tab-button-routes');
    await page.click('button:text-is("Create New Route")');
    await page.fill('#route-name', 'Monday loop');
    await page.press('#route-name', 'Tab');
    await page.click('#route-add');
    for (const label of ['Front curb', 'Side gate', 'Bo bins']) {
      await page.fill('#route-search', label === 'Bo bins' ? 'Bo' : 'Ada');
      await saveBy(() => page.click(`#route-search-results .search-hit:has-text("${label}")`));
    }
    dialogs.answer = '1';
    await saveBy(() => page.click(`#route-stop-list [data-waypoint-id="${bo}"] .move`));
    await saveBy(() => page.click('.weekdays [data-day="Mon"]'));
    const published = () => rows('map_published_waypoints', (q) => q.eq('route_number', 1).order('sort_order'));
    // The editor's map: Home and three numbered stops, and the road line the routing server drew.
    await page.waitForFunction(() => [...document.querySelectorAll('#route-map .route-pin')].map((e) => e.textContent).join() === 'H,1,2,3'
      && [...document.querySelectorAll('#route-map path.leaflet-interactive')].some((p) => !p.getAttribute('stroke-dasharray')));
    assert.ok(geo.seen.some((u) => u.pathname.startsWith('/route/v1/driving/9.9841,53.5413;') && u.searchParams.get('continue_straight') === 'true'));
    await page.screenshot({ path: '/tmp/i17-editor.png', fullPage: true });
    assert.deepEqual((await published()).map((r) => r.nickname), ['Depot', 'Bo bins', 'Front curb', 'Side gate']);

    const launcher = await context.newPage();
    await launcher.goto(`${server.origin}/index.html`);
    await launcher.click('[aria-label="Select Ana"]');
    await launcher.click('[aria-label="Select Alpha"]');
    await launcher.waitForSelector('[aria-label="Open route 1"]');
    assert.equal(await launcher.textContent('[data-route-number="1"] .card-sub'), '3 stops');
    await launcher.close();

    // The calendar on Monday 5 January 2026: all three due (Front curb's Garbage is weekly).
    await page.click('#route-back');
    await page.click('#tab-button-calendar');
    assert.equal(await page.$eval('#calendar-banner', (b) => b.hidden), true);
    const cal = '#calendar-root';
    for (let i = 0; i < 40 && !(await page.$(`${cal} .cal-day[data-date="2026-01-05"]`)); i++) {
      const [monthName, year] = (await page.textContent(`${cal} .cal-title`)).split(' ');
      await page.click(Date.parse(`1 ${monthName} ${year}`) > Date.parse('2026-01-01') ? `${cal} .cal-prev` : `${cal} .cal-next`);
    }
    await page.click(`${cal} .cal-day[data-date="2026-01-05"]`);
    assert.equal(await page.textContent(`${cal} .day-title`), 'Monday, January 5, 2026');
    assert.equal(await page.textContent(`${cal} .route-pill[data-route-number="1"] .hint`), '3/3 due');
    await page.click(`${cal} .cal-day[data-date="2026-01-06"]`);
    assert.match(await page.textContent(`${cal} .day-panel`), /No scheduled routes on Tue\. Assign weekdays below or clear filters\./);
    await page.click('#route-weekdays [data-route-number="1"] [data-day="Tue"]');
    await page.waitForSelector(`${cal} .route-pill[data-route-number="1"]`);
    const [route] = await rows('map_routes', (q) => q.eq('route_number', 1));
    assert.deepEqual(route.weekdays, ['Mon', 'Tue']);

    // A stop edited in its row: label and a service, saved and republished.
    await page.click('#tab-button-routes');
    await page.click('#route-list [data-route-number="1"] .route-open');
    const boRow = `#route-stop-list [data-waypoint-id="${bo}"]`;
    await page.fill(`${boRow} .stop-label`, 'Bo back bins');
    await saveBy(() => page.press(`${boRow} .stop-label`, 'Tab'), /^Stop saved\.$/);
    await page.click(`${boRow} .svc-block:nth-child(2) summary`);
    await page.waitForFunction((sel) => document.querySelector(`${sel} .svc-block:nth-child(2) .chip-text`)?.textContent.startsWith('Recycling ·'), boRow);
    await page.click(`${boRow} .stop-address-line`);
    await page.waitForSelector(`${boRow} .picker-map.leaflet-container`);
    await page.screenshot({ path: '/tmp/i17-stoprow.png', fullPage: true });
    for (let i = 0; i < 50 && !(await published())[1]?.service_names?.includes('Recycling 1x30gal weekly'); i++) await page.waitForTimeout(200);
    const [, boPublished] = await published();
    assert.deepEqual([boPublished.nickname, boPublished.service_names], ['Bo back bins', ['Garbage 1x30gal weekly', 'Recycling 1x30gal weekly']]);

    // Needs geocode: the panel jumps to the stop with its address editor open; the flag only redraws.
    await page.check(`${boRow} .geocode-toggle`);
    await page.waitForSelector('#geocode-panel');
    assert.match(await page.textContent('#geocode-panel'), /^1 need geocoding Resolve before publishing\./);
    await page.click('#geocode-panel .geocode-jumps button');
    await page.waitForSelector(`${boRow} .wp-address`);
    assert.match(await page.textContent('#geocode-panel'), /1 of 1/);
    await page.screenshot({ path: '/tmp/i17-geocode.png', fullPage: true });
    await page.uncheck(`${boRow} .geocode-toggle`);
    await page.waitForFunction(() => !document.querySelector('#geocode-panel'));

    // The driver app loads exactly the published stops, in order, on a day the route runs.
    const today = weekdayCodeForDate(new Date());
    if ((await page.getAttribute(`.weekdays [data-day="${today}"]`, 'aria-pressed')) !== 'true') {
      await saveBy(() => page.click(`.weekdays [data-day="${today}"]`));
    }
    const driver = await context.newPage();
    driver.setDefaultTimeout(90000);
    const driverStops = async () => {
      await driver.goto(`${server.origin}/apps/tovrik/webapp/?route=1&driver=${identity.driver}&truck=${identity.truck}`);
      await driver.waitForFunction(() => document.documentElement.dataset.routeLoad);
      await driver.waitForSelector('#waypoint-list .stop-row');
      return driver.$$eval('#waypoint-list .stop-row', (els) => els.map((e) => `${e.querySelector('.stop-chip').textContent} ${e.querySelector('.stop-name strong')?.textContent}`));
    };
    assert.deepEqual(await driverStops(), ['1 Bo back bins', '2 Front curb', '3 Side gate', 'H Home']);

    // Inactive in the route editor: republished without it, and the driver app drops it.
    await saveBy(() => page.check(`#route-stop-list [data-waypoint-id="${front}"] .inactive-toggle`), /^Route published\.$/);
    assert.deepEqual((await published()).map((r) => r.nickname), ['Depot', 'Bo back bins', 'Side gate']);
    assert.deepEqual(await driverStops(), ['1 Bo back bins', '2 Side gate', 'H Home']);
    await driver.close();
  });

  test('the depot takes a picked suggestion with its coordinates', async () => {
    await page.click('#tab-button-settings');
    await page.fill('#home-address', '10 avenue Gambetta');
    await page.waitForSelector('#tab-settings .suggestions li');
    await page.click('#tab-settings .suggestions li');
    await page.click('#save-home');
    await page.waitForFunction(() => document.getElementById('home-status').textContent === 'Home saved.', null, { timeout: 20000 });
    const [home] = await rows('map_home_settings');
    assert.deepEqual([home.address, home.lat, home.lon], ['10 Avenue Gambetta, Paris, Île-de-France, 75020, France', 48.8631927, 2.3890894]);
  });
});
