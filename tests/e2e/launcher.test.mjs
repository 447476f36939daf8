// The launcher in headless Chromium against a real tovrik-server with seeded rows: the three
// steps, PINs, the messages for missing trucks and routes, route cards, the capture toggle and
// the trip log, resuming from the address, the theme, sign-out and the no-data message.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from './lib/team-data.mjs';
import { makeCredentialVerifier } from '../../web/shared/credential-verifier.js';

const NORTH = { login: 'north', name: 'North Crew', password: 'north route pass' };
const EMPTY = { login: 'empty', name: 'Empty Yard', password: 'empty yard pass' };
const PIN = '2580';
const BIG_ROUTE_STOPS = 1099; // with the home row more than one answer of the service holds

async function seed(client) {
  const pin = await makeCredentialVerifier(PIN, { pin: true, iterations: 1000 });
  // A bulk insert writes null into a column some rows leave out, as PostgREST does: full rows.
  const user = (name, extra = {}) => ({ name, role: 'driver', active: true, phone: '', pin: '', is_simulator: false, ...extra });
  const users = await insertRows(client, 'map_users', [
    user('Ana', { phone: '555-0100' }),
    user('Ben', { pin }),
    user('Cat'),
    user('Dee', { active: false }),
    user('Olga', { role: 'office_staff' }),
    user('Simulator', { is_simulator: true }),
    user('<b>Eve</b>'),
  ]);
  const truck = (name, extra = {}) => ({ name, identifier: null, active: true, is_simulator: false, ...extra });
  const trucks = await insertRows(client, 'map_trucks', [
    truck('Alpha', { identifier: 'A-1' }),
    truck('Bravo'),
    truck('Zulu'),
    truck('Sim truck', { is_simulator: true }),
  ]);
  const id = Object.fromEntries([...users, ...trucks].map((row) => [row.name, row.id]));
  await insertRows(client, 'map_driver_trucks', [
    { driver_id: id.Ana, truck_id: id.Bravo },
    { driver_id: id.Ana, truck_id: id.Alpha },
    { driver_id: id.Ana, truck_id: id['Sim truck'] },
    { driver_id: id.Ben, truck_id: id.Alpha },
  ]);
  await insertRows(client, 'map_routes', [
    { route_number: 6, name: 'Harbour', is_active: true },
    { route_number: 7, name: '', is_active: true },
    { route_number: 8, name: 'Closed', is_active: false },
    { route_number: 9, name: 'Never published', is_active: true },
    { route_number: 10, name: 'Yard only', is_active: true },
    { route_number: 11, name: 'Big', is_active: true },
  ]);
  await insertRows(client, 'map_driver_routes', [
    { driver_id: id.Ana, route_number: 6, position: 2 },
    { driver_id: id.Ana, route_number: 7, position: 1 },
    { driver_id: id.Ana, route_number: 8, position: 3 },
    { driver_id: id.Ana, route_number: 9, position: 4 },
    { driver_id: id.Ana, route_number: 10, position: 5 },
    { driver_id: id.Ana, route_number: 11, position: 7 },
  ]);
  const home = (route, extra = {}) => ({ route_number: route, sort_order: 0, is_home: true, nickname: 'Depot', address: '1 Yard Rd, Town', ...extra });
  const stop = (route, sort, nickname) => ({ route_number: route, sort_order: sort, is_home: false, nickname, address: `${nickname} St` });
  await insertRows(client, 'map_published_waypoints', [
    home(6), stop(6, 1, 'A'), stop(6, 1, 'A twice'), stop(6, 2, 'B'),
    home(7, { nickname: '', address: '12 Main St, Springfield' }), stop(7, 1, 'C'),
    home(8), stop(8, 1, 'D'),
    home(10),
    home(11), ...Array.from({ length: BIG_ROUTE_STOPS }, (_, i) => stop(11, i + 1, `S${i}`)),
  ]);
  return id;
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const heading = (page) => page.textContent('#step-heading');

describe('launcher in Chromium against tovrik-server', () => {
  let server;
  let browser;
  let north;
  let empty;
  let id;
  const contexts = [];

  before(async () => {
    server = await startServer();
    await addTeam(server.dataDir, NORTH);
    await addTeam(server.dataDir, EMPTY);
    north = await signInTeam(server, NORTH);
    empty = await signInTeam(server, EMPTY);
    id = await seed(north.client);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  // A fresh browser profile signed in to the team, showing the launcher.
  async function openLauncher(team = north, query = '') {
    const opened = await openPage(browser);
    contexts.push(opened.context);
    await storeTeamSession(opened.page, server.origin, team);
    await opened.page.goto(`${server.origin}/index.html${query}`);
    await opened.page.waitForFunction(() => document.querySelector('#card-grid .card')
      || (document.querySelector('#card-grid .grid-message p')?.textContent ?? 'Loading...') !== 'Loading...');
    return opened;
  }

  async function pickAnaAndAlpha(page) {
    await page.click('[aria-label="Select Ana"]');
    await page.waitForSelector('[aria-label="Select Alpha"]');
    await page.click('[aria-label="Select Alpha"]');
    await page.waitForSelector('[aria-label="Open route 6"]');
  }

  test('driver step: active drivers only, page furniture, no badge without a cache', async () => {
    const { page, errors, context } = await openLauncher();
    assert.equal(await page.title(), 'Map');
    assert.equal(await heading(page), 'Who is driving today?');
    // Names with markup stay text.
    assert.deepEqual(await texts(page, '#card-grid .card-name'), ['<b>Eve</b>', 'Ana', 'Ben', 'Cat']);
    assert.equal(await page.$$eval('#card-grid b', (els) => els.length), 0);
    assert.deepEqual(await texts(page, '#card-grid .card-pick'), ['<', 'A', 'B', 'C']);
    assert.equal(await page.getAttribute('[aria-label="Select Ana"]', 'aria-label'), 'Select Ana');
    assert.deepEqual(await texts(page, '#card-grid .card-sub'), ['', '555-0100', '', '']);
    assert.equal(await page.textContent('#version-badge'), 'v4.184');
    assert.equal(await page.textContent('#session-team'), 'North Crew');
    assert.equal(await page.isVisible('#sign-out'), true);
    assert.equal(await page.isHidden('#offline-badge'), true);
    assert.equal(await page.isHidden('#back-button'), true);
    assert.equal(await page.isHidden('#gps-button'), true, 'no GPS in a browser');
    assert.equal(await page.isHidden('#capture-row'), true);
    assert.equal(await page.getAttribute('#card-grid', 'aria-live'), 'polite');
    assert.match(await page.$eval('#card-grid', (g) => g.style.gridTemplateColumns), /^repeat\(4,/);
    assert.equal(await page.getAttribute('footer a[href="./admin/"]', 'href'), './admin/');
    // The title letters light up one at a time.
    const lit = await page.evaluate(async () => {
      const seen = new Set();
      for (let i = 0; i < 12; i++) {
        const on = [...document.querySelectorAll('#brand-letters span.lit')];
        if (on.length > 1) return 'more than one';
        if (on[0]) seen.add(on[0].textContent);
        await new Promise((r) => setTimeout(r, 160));
      }
      return seen.size;
    });
    assert.ok(lit >= 3, `letters lit: ${lit}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('PIN: one dot per digit, a fifth digit ignored, a wrong PIN clears, the right one opens the trucks', async () => {
    const { page, context } = await openLauncher();
    await page.click('[aria-label="Select Ben"]');
    await page.waitForSelector('.pin-pad');
    assert.equal(await page.$$eval('.pin-dot', (d) => d.length), 4);
    await page.click('[aria-label="Select Ben"]'); // already open: nothing happens
    assert.equal(await page.$$eval('.pin-pad', (p) => p.length), 1);
    assert.deepEqual(await texts(page, '.pin-key'), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '⌫']);

    await page.keyboard.press('1');
    await page.keyboard.press('Control+2'); // with a modifier: ignored
    await page.keyboard.press('3');
    await page.keyboard.press('Backspace');
    assert.equal(await page.$$eval('.pin-dot.filled', (d) => d.length), 1);
    await page.keyboard.type('1119'); // the fourth digit completes the PIN, the fifth is ignored
    assert.equal(await page.$$eval('.pin-dot.filled', (d) => d.length), 4);
    await page.waitForFunction(() => document.querySelector('.pin-error')?.textContent === 'Incorrect PIN');
    assert.equal(await page.$$eval('.pin-dot.filled', (d) => d.length), 0);
    await page.waitForFunction(() => document.querySelector('.pin-error')?.textContent === '', null, { timeout: 4000 });
    assert.equal(await heading(page), 'Who is driving today?');

    for (const digit of PIN) await page.click(`.pin-key:text-is("${digit}")`);
    await page.waitForFunction(() => document.getElementById('step-heading').textContent === 'Ben, which truck?');
    assert.deepEqual(await texts(page, '#card-grid .card-name'), ['Alpha']);
    assert.deepEqual(await texts(page, '#card-grid .card-sub'), ['A-1']);
    await page.click('[aria-label="Select Alpha"]');
    await page.waitForFunction(() => document.getElementById('step-heading').textContent === "Ben's routes");
    assert.equal(await page.textContent('#card-grid .grid-message'), 'No routes assigned to this driver. Update in Admin.');
    await context.close();
  });

  test('a driver without linked trucks sees the message and no truck', async () => {
    const { page, context } = await openLauncher();
    await page.click('[aria-label="Select Cat"]');
    await page.waitForFunction(() => document.getElementById('step-heading').textContent === 'Cat, which truck?');
    assert.equal(await page.textContent('#card-grid .grid-message'), 'No trucks assigned to this driver. Update in Admin.');
    assert.equal(await page.$$eval('#card-grid .card', (c) => c.length), 0);
    assert.equal(await page.isVisible('#back-button'), true);
    await page.click('#back-button');
    assert.equal(await heading(page), 'Who is driving today?');
    await context.close();
  });

  test('route cards: slot order, captions, stop counts, unavailable routes cannot open', async () => {
    const { page, context } = await openLauncher();
    await page.click('[aria-label="Select Ana"]');
    await page.waitForSelector('[aria-label="Select Alpha"]');
    assert.deepEqual(await texts(page, '#card-grid .card-name'), ['Alpha', 'Bravo'], 'linked trucks only, by name, no simulator');
    await page.click('[aria-label="Select Alpha"]');
    await page.waitForSelector('[aria-label="Open route 6"]');
    assert.equal(await heading(page), "Ana's routes");
    const cards = await page.$$eval('#card-grid .card', (els) => els.map((card) => {
      const button = card.querySelector('.card-pick');
      return [button.textContent, button.getAttribute('aria-label'), button.disabled,
        card.querySelector('.card-name').textContent, card.querySelector('.card-sub').textContent];
    }));
    assert.deepEqual(cards, [
      ['1', 'Open route 7', false, '12 Main St', '1 stop'],
      ['2', 'Open route 6', false, 'Harbour', '2 stops'],
      ['3', 'Open route 8', true, 'Closed', 'Unavailable'],
      ['4', 'Open route 9', true, 'Never published', 'Unavailable'],
      ['5', 'Open route 10', false, 'Yard only', '0 stops'],
      ['7', 'Open route 11', false, 'Big', `${BIG_ROUTE_STOPS} stops`],
    ]);
    assert.equal(await page.isVisible('#capture-row'), true);
    await page.click('[aria-label="Open route 8"]', { force: true });
    assert.match(page.url(), /\/index\.html$/, 'an unavailable route stays shut');
    await context.close();
  });

  test('the capture toggle opens capture mode and logs no trip; off, the trip is logged', async () => {
    await north.client.from('map_trip_log').delete().gte('route_number', 0);
    const { page, context } = await openLauncher();
    await pickAnaAndAlpha(page);
    await page.click('.switch');
    assert.equal(await page.isChecked('#capture-toggle'), true);
    assert.equal(await page.$eval('#capture-row', (r) => r.classList.contains('on')), true);
    // Leaving the route step turns the toggle off.
    await page.click('#back-button');
    assert.equal(await heading(page), 'Ana, which truck?');
    assert.equal(await page.isHidden('#capture-row'), true);
    await page.click('[aria-label="Select Alpha"]');
    await page.waitForSelector('[aria-label="Open route 6"]');
    assert.equal(await page.isChecked('#capture-toggle'), false);

    await page.click('.switch');
    await Promise.all([page.waitForURL(/\/apps\/tovrik\/webapp\//), page.click('[aria-label="Open route 6"]')]);
    assert.equal(new URL(page.url()).pathname, '/apps/tovrik/webapp/');
    assert.equal(new URL(page.url()).search, `?route=6&driver=${id.Ana}&truck=${id.Alpha}&capture=1&capsrc=driver`);
    let { data: trips } = await north.client.from('map_trip_log').select('driver_id, truck_id, route_number');
    assert.deepEqual(trips, []);

    await page.goto(`${server.origin}/index.html`);
    await pickAnaAndAlpha(page);
    await Promise.all([page.waitForURL(/\/apps\/tovrik\/webapp\//), page.click('[aria-label="Open route 7"]')]);
    assert.equal(new URL(page.url()).search, `?route=7&driver=${id.Ana}&truck=${id.Alpha}`);
    ({ data: trips } = await north.client.from('map_trip_log').select('driver_id, truck_id, route_number, is_simulation'));
    assert.deepEqual(trips, [{ driver_id: id.Ana, truck_id: id.Alpha, route_number: 7, is_simulation: false }]);
    await context.close();
  });

  test('resume from the address: driver and truck land on the route step and leave the address bar', async () => {
    const { page, context } = await openLauncher(north, `?driver=${id.Ana}&truck=${id.Bravo}`);
    await page.waitForSelector('[aria-label="Open route 6"]');
    assert.equal(await heading(page), "Ana's routes");
    assert.equal(new URL(page.url()).search, '');
    await page.click('#back-button');
    assert.equal(await heading(page), 'Ana, which truck?');
    // The address was replaced, not pushed: going back leaves the launcher.
    await page.goBack();
    assert.equal(new URL(page.url()).pathname, '/tovrik-config.json');

    // A truck the driver is not linked to resumes nothing.
    await page.goto(`${server.origin}/index.html?driver=${id.Ana}&truck=${id.Zulu}`);
    await page.waitForSelector('#card-grid .card');
    assert.equal(await heading(page), 'Who is driving today?');
    await context.close();
  });

  test('the theme button cycles Light, Dark, Auto, and Auto follows the system', async () => {
    const { page, context } = await openLauncher();
    const theme = () => page.evaluate(() => [document.getElementById('theme-button').textContent,
      document.documentElement.getAttribute('data-theme'), localStorage.getItem('tovrik_theme')]);
    assert.deepEqual(await theme(), ['Light', 'light', null]);
    await page.click('#theme-button');
    assert.deepEqual(await theme(), ['Dark', 'dark', 'dark']);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.click('#theme-button');
    assert.deepEqual(await theme(), ['Auto', 'light', 'system']);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    assert.equal(await page.$eval('meta[name="color-scheme"]', (m) => m.content), 'only dark');
    await page.click('#theme-button');
    assert.deepEqual(await theme(), ['Light', 'light', 'light']);
    await page.reload();
    assert.deepEqual(await theme(), ['Light', 'light', 'light']);
    await context.close();
  });

  test('a team without drivers, and sign-out', async () => {
    const { page, context } = await openLauncher(empty);
    assert.equal(await page.textContent('#card-grid .grid-message'), 'No drivers set up yet. Add drivers in Admin.');
    assert.equal(await page.textContent('#session-team'), 'Empty Yard');
    page.once('dialog', (dialog) => dialog.accept());
    await Promise.all([page.waitForURL(/\/login\/$/), page.click('#sign-out')]);
    assert.equal(await page.evaluate(() => localStorage.getItem('tovrik_team_session')), null);
    await context.close();
  });

  test('no data and no cache: the message and Retry; offline, the offline text', async () => {
    const { page, context } = await openLauncher(north);
    await context.route('**/rest/v1/map_trucks*', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: '{"code":"XX000","message":"broken"}' }));
    await page.reload();
    await page.waitForSelector('.grid-message button');
    assert.equal(await page.textContent('.grid-message p'), 'Could not load data.');
    assert.equal(await page.textContent('.grid-message button'), 'Retry');

    await context.unroute('**/rest/v1/map_trucks*');
    await context.setOffline(true);
    await page.click('.grid-message button');
    await page.waitForFunction(() => document.querySelector('.grid-message p')?.textContent.startsWith('No internet'), null, { timeout: 15000 });
    assert.equal(await page.textContent('.grid-message p'), 'No internet and no cached data on this device. Connect once to sync.');

    await context.setOffline(false);
    await page.click('.grid-message button');
    await page.waitForSelector('[aria-label="Select Ana"]');
    await context.close();
  });
});
