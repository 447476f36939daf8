// The admin console in headless Chromium against a real tovrik-server: the team gate, the
// administrator sign-in gate, per-user passwords, drivers and trucks that the launcher then
// uses, the team password change, escaping, a large team read completely, and the backup.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import XLSX from '@e965/xlsx';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from './lib/team-data.mjs';
import { makeCredentialVerifier } from '../../web/shared/credential-verifier.js';

const NORTH = { login: 'north', name: 'North Crew', password: 'north route pass' };
const EMPTY = { login: 'empty', name: 'Empty Yard', password: 'empty yard pass' };
const BIG = { login: 'big', name: 'Big Fleet', password: 'big fleet pass' };
const ADMIN_PASSWORD = 'office key 1';
const STAFF_PASSWORD = 'olga secret';
const XSS = '<img src=x onerror="window.__xss=1">';

const verifier = (secret, pin = false) => makeCredentialVerifier(secret, { pin, iterations: 1000 });
// A bulk insert writes null into a column some rows leave out: full rows.
const user = (name, extra = {}) => ({ name, role: 'driver', is_admin: false, active: true, phone: '', pin: '', password: '', is_simulator: false, ...extra });
const truck = (name, extra = {}) => ({ name, active: true, is_simulator: false, gps_port: '', ...extra });

async function seedNorth(client) {
  const users = await insertRows(client, 'map_users', [
    user('Ada Admin', { role: 'administrator', is_admin: true, password: await verifier(ADMIN_PASSWORD) }),
    user('Bo Boss', { role: 'administrator', is_admin: true }),
    user('Olga', { role: 'office_staff', password: await verifier(STAFF_PASSWORD) }),
    user('Retired Admin', { role: 'administrator', active: false }),
    user('Simulator', { is_simulator: true }),
    user(XSS, { phone: XSS }),
  ]);
  const trucks = await insertRows(client, 'map_trucks', [truck('Alpha', { year: '2019', make: 'Mack' }), truck(`${XSS} truck`), truck('Sim truck', { is_simulator: true })]);
  await insertRows(client, 'map_routes', [
    { route_number: 6, name: 'Harbour', is_active: true },
    { route_number: 7, name: '', is_active: true },
  ]);
  const stop = (route, sort, extra = {}) => ({ route_number: route, sort_order: sort, is_home: false, nickname: `S${route}-${sort}`, address: `${sort} Quay`, ...extra });
  await insertRows(client, 'map_published_waypoints', [
    stop(6, 0, { is_home: true, nickname: 'Depot' }), stop(6, 1), stop(6, 2),
    stop(7, 0, { is_home: true, nickname: 'Depot' }), stop(7, 1),
  ]);
  return Object.fromEntries([...users, ...trucks].map((row) => [row.name, row.id]));
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));

describe('admin console in Chromium against tovrik-server', () => {
  let server;
  let browser;
  let north;
  let id;

  before(async () => {
    server = await startServer();
    for (const team of [NORTH, EMPTY, BIG]) await addTeam(server.dataDir, team);
    north = await signInTeam(server, NORTH);
    id = await seedNorth(north.client);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  async function openAdmin(team = north, { context } = {}) {
    const opened = context ? { context, page: await context.newPage(), errors: [] } : await openPage(browser);
    opened.page.on('dialog', (dialog) => void dialog.accept());
    await storeTeamSession(opened.page, server.origin, team);
    await opened.page.goto(`${server.origin}/admin/`);
    await opened.page.waitForFunction(() => {
      const status = document.getElementById('gate-status')?.textContent;
      return !document.getElementById('admin-shell').hidden || (status !== undefined && status !== 'Loading administrators…' && document.querySelector('#gate-grid .card, #gate-continue, #gate-retry:not([hidden])'));
    });
    return opened;
  }

  async function signIn(page, name = 'Ada Admin', password = ADMIN_PASSWORD) {
    await page.click(`[aria-label="Sign in as ${name}"]`);
    if (password !== null) {
      await page.fill('#password-prompt-field', password);
      await page.keyboard.press('Enter');
    }
    await page.waitForFunction(() => document.body.dataset.loaded === 'true');
  }

  async function showTab(page, id) {
    await page.click(`#tab-button-${id}`);
    await page.waitForSelector(`#tab-${id}:not([hidden])`);
  }

  test('without a team session the console sends the browser to the team login', async () => {
    const { page, context } = await openPage(browser);
    await page.goto(`${server.origin}/admin/`);
    await page.waitForURL(/\/login\/\?return=/);
    assert.equal(new URL(page.url()).searchParams.get('return'), '/admin/');
    await context.close();
  });

  test('admin gate: administrators only, a wrong password, cancel, the right one; the identity lasts the session', async () => {
    const { page, context, errors } = await openAdmin();
    assert.equal(await page.title(), 'Map Admin');
    assert.equal(await page.textContent('#admin-gate h1'), 'Who is signing in?');
    assert.deepEqual(await texts(page, '#gate-grid .card-name'), ['Ada Admin', 'Bo Boss']);
    assert.deepEqual(await texts(page, '#gate-grid .card-pick'), ['A', 'B']);
    assert.match(await page.$eval('#gate-grid', (g) => g.style.gridTemplateColumns), /^repeat\(2,/);
    assert.equal(await page.textContent('.gate-team-bar .team-name'), 'North Crew');
    assert.equal(await page.textContent('#admin-footer'), 'v4.184 · Home');

    await page.click('[aria-label="Sign in as Ada Admin"]');
    assert.equal(await page.textContent('#password-prompt h2'), 'Password required');
    assert.equal(await page.textContent('.prompt-subtitle'), 'Enter the password for Ada Admin.');
    await page.waitForFunction(() => document.activeElement?.id === 'password-prompt-field');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('.prompt-error'), 'Enter a password.');
    await page.fill('#password-prompt-field', 'wrong');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.prompt-error')?.textContent === 'Incorrect password.');
    assert.deepEqual(await page.$eval('#password-prompt-field', (f) => [f.selectionStart, f.selectionEnd]), [0, 5], 'typed text selected');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#password-prompt'), null);
    assert.equal(await page.textContent('#gate-status'), 'Sign-in cancelled.');
    assert.equal(await page.isHidden('#admin-shell'), true);

    await signIn(page);
    assert.equal(await page.isHidden('#admin-gate'), true);
    assert.equal(await page.textContent('.shell-team-bar .team-name'), 'North Crew');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tovrik_admin_session')), String(id['Ada Admin']));
    // Every tab is there; the console opens on the Dashboard.
    assert.deepEqual(await texts(page, '#tab-bar .tab'), ['Dashboard', 'Routes', 'Users', 'Trucks', 'Customers', 'Services', 'Calendar', 'Live', 'Reports', 'Settings']);
    assert.equal(await page.getAttribute('#tab-button-dashboard', 'aria-selected'), 'true');
    await page.waitForSelector('#dashboard-recent, #tab-dashboard .dash-panel .empty');
    await showTab(page, 'settings');
    assert.equal(await page.isHidden('#check-updates'), true, 'no updates block in a browser');
    assert.match(await page.textContent('#version-history'), /^v4\.184 - /);

    // A reload in the same browser session enters at once; a console sign-out shows the gate again.
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.loaded === 'true');
    assert.equal(await page.isHidden('#admin-gate'), true);
    await showTab(page, 'settings');
    await page.click('#console-sign-out');
    await page.waitForSelector('#gate-grid .card');
    assert.equal(await page.isHidden('#admin-shell'), true);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tovrik_admin_session')), null);
    // An administrator without a password enters with one click.
    await page.click('[aria-label="Sign in as Bo Boss"]');
    await page.waitForSelector('#admin-shell:not([hidden])');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a stale administrator id is dropped; with no administrators the console opens without identity', async () => {
    const { page, context } = await openPage(browser);
    await storeTeamSession(page, server.origin, north);
    await page.evaluate((retired) => sessionStorage.setItem('tovrik_admin_session', retired), String(id['Retired Admin']));
    await page.goto(`${server.origin}/admin/`);
    await page.waitForSelector('#gate-grid .card');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tovrik_admin_session')), null);
    await context.close();

    const empty = await signInTeam(server, EMPTY);
    const opened = await openAdmin(empty);
    assert.equal(await opened.page.textContent('#gate-grid .gate-empty p'), 'No administrator users exist yet.');
    await opened.page.click('#gate-continue');
    await opened.page.waitForFunction(() => document.body.dataset.loaded === 'true');
    assert.equal(await opened.page.evaluate(() => sessionStorage.getItem('tovrik_admin_session')), null);
    // The load made the base records.
    const { data: services } = await empty.client.from('map_services').select('name, color').order('name');
    assert.deepEqual(services, [{ name: 'Garbage', color: '#3b82f6' }, { name: 'Recycling', color: '#22c55e' }]);
    await opened.page.reload();
    await opened.page.waitForSelector('#gate-continue');
    await opened.context.close();
  });

  test('a user with a password opens only behind it, once per browser session; data text stays text', async () => {
    const { page, context } = await openAdmin();
    await signIn(page);
    await showTab(page, 'drivers');
    const names = await texts(page, '#user-list .row-title');
    assert.ok(names.includes(XSS), 'markup in a name is shown as text');
    assert.ok(!names.some((n) => n.includes('Simulator')), 'the simulator is never listed');
    await showTab(page, 'trucks');
    assert.deepEqual(await texts(page, '#truck-list .row-title'), [`${XSS} truck`, 'Alpha (2019 Mack)']);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await page.$$eval('img', (imgs) => imgs.length), 0);

    await showTab(page, 'drivers');
    const olga = `#user-list [data-user-id="${id.Olga}"]`;
    await page.click(olga);
    await page.waitForSelector('#password-prompt');
    await page.click('#password-prompt button:text-is("Cancel")');
    assert.equal(await page.$('#user-form'), null, 'cancel leaves the list closed');
    await page.click(olga);
    await page.fill('#password-prompt-field', STAFF_PASSWORD);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#user-form');
    assert.equal(await page.inputValue('#user-form [name=password]'), '', 'credentials are write-only');
    assert.equal(await page.isHidden('#user-form [name=pin]'), true, 'office staff have no PIN');
    await page.click('#user-form button:text-is("BACK")');
    await page.click(olga);
    await page.waitForSelector('#user-form');
    assert.equal(await page.$('#password-prompt'), null, 'asked once per browser session');
    await context.close();
  });

  test('a driver made in the console: PIN, route slots and truck; a truck GPS port; the launcher uses them all', async () => {
    const { page, context } = await openAdmin();
    await signIn(page);

    await showTab(page, 'trucks');
    await page.click('#new-truck');
    await page.fill('#truck-form [name=name]', 'Kilo');
    await page.fill('#truck-form [name=gps_port]', '/dev/ttyS9');
    await page.fill('#truck-form [name=gps_baud]', '4800.4');
    await page.click('#truck-form button:text-is("Save Truck")');
    await page.waitForFunction(() => document.getElementById('trucks-status').textContent === 'Truck saved.');

    await showTab(page, 'drivers');
    await page.click('#new-user');
    await page.fill('#user-form [name=name]', 'Dora');
    await page.fill('#user-form [name=pin]', '246');
    await page.click('#user-form button:text-is("Save User")');
    assert.equal(await page.textContent('#users-status'), 'PIN must be 4-6 digits.');
    await page.fill('#user-form [name=pin]', '2468');
    await page.selectOption('#user-form select[aria-label="Slot 1"]', '7');
    await page.check(`#user-form input.truck-link[value="${id.Alpha}"]`);
    await page.click('#user-form button:text-is("Save User")');
    await page.waitForFunction(() => document.getElementById('users-status').textContent === 'User saved.');
    // The saved driver stays open with one more slot to fill.
    assert.equal(await page.$$eval('#user-form select.route-slot', (s) => s.length), 2);
    await page.selectOption('#user-form select[aria-label="Slot 2"]', '6');
    await page.check('#user-form input.truck-link >> nth=2');
    await page.click('#user-form button:text-is("Save User")');
    await page.waitForFunction(() => document.getElementById('users-status').textContent === 'User saved.');
    const dora = await north.client.from('map_users').select('id, pin, role, is_admin').eq('name', 'Dora').single();
    assert.match(dora.data.pin, /^pin4\$pbkdf2-sha256\$/);
    assert.match(await page.textContent(`#user-list [data-user-id="${dora.data.id}"] .row-sub`), /^Driver · Routes: 7, 6 · Trucks: Alpha, Kilo$/);
    const kilo = await north.client.from('map_trucks').select('gps_port, gps_baud').eq('name', 'Kilo').single();
    assert.deepEqual(kilo.data, { gps_port: '/dev/ttyS9', gps_baud: 4800 });

    // The launcher in the same browser: the PIN, the two trucks, the slots in order, Kilo's port.
    const launcher = await context.newPage();
    await launcher.goto(`${server.origin}/index.html`);
    await launcher.click('[aria-label="Select Dora"]');
    await launcher.waitForSelector('.pin-pad');
    await launcher.keyboard.type('2468');
    await launcher.waitForFunction(() => document.getElementById('step-heading').textContent === 'Dora, which truck?');
    assert.deepEqual(await texts(launcher, '#card-grid .card-name'), ['Alpha', 'Kilo']);
    await launcher.click('[aria-label="Select Kilo"]');
    await launcher.waitForSelector('[aria-label="Open route 7"]');
    assert.deepEqual(await launcher.$$eval('#card-grid .card', (cards) => cards.map((c) => c.dataset.routeNumber)), ['7', '6']);
    assert.deepEqual(
      await launcher.evaluate(() => [localStorage.getItem('tovrik_gps_port'), localStorage.getItem('tovrik_gps_baud')]),
      ['/dev/ttyS9', '4800'],
    );

    // A new PIN replaces the old one; an empty PIN field keeps it.
    await page.fill('#user-form [name=pin]', '13579');
    await page.click('#user-form button:text-is("Save User")');
    await page.waitForFunction(() => document.getElementById('users-status').textContent === 'User saved.');
    await page.fill('#user-form [name=phone]', '555-0199');
    await page.click('#user-form button:text-is("Save User")');
    await page.waitForFunction(() => document.getElementById('users-status').textContent === 'User saved.');
    await launcher.reload();
    await launcher.click('[aria-label="Select Dora"]');
    await launcher.waitForSelector('.pin-dot:nth-child(5)');
    await launcher.keyboard.type('13579');
    await launcher.waitForFunction(() => document.getElementById('step-heading').textContent === 'Dora, which truck?');

    // Made an administrator: the admin flag set and the PIN gone.
    await page.selectOption('#user-form [name=role]', 'administrator');
    assert.equal(await page.isChecked('#user-form [name=is_admin]'), true);
    await page.click('#user-form button:text-is("Save User")');
    await page.waitForFunction(() => document.getElementById('users-status').textContent === 'User saved.');
    const promoted = await north.client.from('map_users').select('pin, is_admin').eq('id', dora.data.id).single();
    assert.deepEqual(promoted.data, { pin: '', is_admin: true });
    await context.close();
  });

  test('team name and password: validation, the new password needed at the next login', async () => {
    const { page, context } = await openAdmin();
    await signIn(page);
    await showTab(page, 'settings');
    assert.equal(await page.inputValue('#team-display-name'), 'North Crew');
    await page.fill('#team-display-name', '   ');
    await page.click('button:text-is("Save Team")');
    assert.equal(await page.textContent('#team-status'), 'Enter a team display name.');
    await page.fill('#team-display-name', 'North Crew West');
    await page.fill('#team-new-password', 'abc');
    await page.click('button:text-is("Save Team")');
    assert.equal(await page.textContent('#team-status'), 'Team password must be at least 4 characters.');
    await page.fill('#team-new-password', 'new north pass');
    await page.click('button:text-is("Save Team")');
    await page.waitForFunction(() => document.getElementById('team-status').textContent === 'Team saved. New password is active on the next login.');
    assert.equal(await page.inputValue('#team-new-password'), '');
    assert.equal(await page.textContent('.shell-team-bar .team-name'), 'North Crew West');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('tovrik_team_session'))).teamName, 'North Crew West');

    await assert.rejects(signInTeam(server, NORTH), /failed/);
    north = await signInTeam(server, { ...NORTH, password: 'new north pass' });
    assert.equal(north.session.teamName, 'North Crew West');

    // The login page takes the new password.
    await page.click('#team-sign-out');
    await page.waitForURL(/\/login\/$/);
    await page.waitForSelector('#login-form:not([hidden])');
    await page.fill('#team-name', 'north');
    await page.fill('#team-password', 'new north pass');
    await page.click('#sign-in');
    await page.waitForURL((url) => url.pathname === '/index.html' || url.pathname === '/');
    await context.close();
  });

  test('a team of 2,500 users and 300 trucks loads completely; the backup holds every row', async () => {
    const big = await signInTeam(server, BIG);
    const users = Array.from({ length: 2500 }, (_, i) => user(`Driver ${String(i).padStart(4, '0')}`));
    for (let i = 0; i < users.length; i += 500) await insertRows(big.client, 'map_users', users.slice(i, i + 500));
    await insertRows(big.client, 'map_trucks', Array.from({ length: 300 }, (_, i) => truck(`Truck ${String(i).padStart(3, '0')}`)));
    const { page, context } = await openAdmin(big);
    await page.click('#gate-continue');
    await page.waitForFunction(() => document.body.dataset.loaded === 'true');
    await showTab(page, 'drivers');
    assert.equal(await page.$$eval('#user-list .list-row', (rows) => rows.length), 2500);
    assert.equal(await page.textContent('#user-list .list-row:last-child .row-title'), 'Driver 2499');
    await showTab(page, 'trucks');
    assert.equal(await page.$$eval('#truck-list .list-row', (rows) => rows.length), 300);

    await showTab(page, 'settings');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-database')]);
    assert.match(download.suggestedFilename(), /^tovrik-backup-\d{8}\.xlsx$/);
    await page.waitForFunction(() => document.getElementById('backup-status').textContent === 'Download started.');
    const book = XLSX.read(await streamBytes(await download.createReadStream()));
    assert.deepEqual(book.SheetNames, ['Routes', 'Waypoints', 'Published Waypoints', 'Route Waypoints', 'Customers', 'Services', 'Users', 'Trucks', 'Driver Routes', 'Driver Trucks', 'Home Settings']);
    assert.equal(XLSX.utils.sheet_to_json(book.Sheets.Users).length, 2500);
    assert.equal(XLSX.utils.sheet_to_json(book.Sheets.Trucks).length, 300);
    assert.equal(XLSX.utils.sheet_to_json(book.Sheets['Home Settings']).length, 1);
    await context.close();
  });
});

async function streamBytes(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return Buffer.concat(chunks);
}
