// The launcher in the real desktop host under Xvfb, in a dead zone: the data service is a closed
// loopback port, so everything the driver sees comes from the launcher cache device file. The
// truck GPS cases use a socat pseudo-terminal pair as the truck's receiver.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import http from 'node:http';
import { once } from 'node:events';
import { freePort, startDesktopHost } from './lib/desktop-host.mjs';
import { openInHost, waitInHostPage } from './lib/host-page.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam } from './lib/team-data.mjs';
import { makeCredentialVerifier } from '../../web/shared/credential-verifier.js';

const session = { teamId: 'team-north', teamName: 'North Crew', loginName: 'north' };

function launcherCache(ptyPath) {
  return {
    drivers: [
      { id: 'd-ana', name: 'Ana', phone: '555-0100', pin: '' },
      { id: 'd-bo', name: 'Bo', phone: '', pin: '' },
    ],
    trucks: [
      { id: 't-none', name: 'Truck No GPS', identifier: 'NG-1', gps_port: '', gps_baud: null },
      { id: 't-pty', name: 'Truck Serial', identifier: 'SR-2', gps_port: ptyPath, gps_baud: 4800 },
    ],
    driverTrucks: [
      { driver_id: 'd-ana', truck_id: 't-none' },
      { driver_id: 'd-ana', truck_id: 't-pty' },
    ],
    driverRoutes: [{ driver_id: 'd-ana', route_number: 6, position: 1 }],
    routes: [{ route_number: 6, name: 'Harbour', is_active: true }],
    publishedWaypoints: [
      { route_number: 6, sort_order: 0, is_home: true, nickname: 'Depot', address: '1 Yard Rd' },
      { route_number: 6, sort_order: 1, is_home: false, nickname: 'A', address: '2 Main St' },
    ],
    savedAt: '2026-03-08T14:05:00.000Z',
    teamId: session.teamId,
  };
}

const waitInPage = waitInHostPage;
const cardNames = `[...document.querySelectorAll('#card-grid .card-name')].map((e) => e.textContent)`;
const click = (selector) => `document.querySelector(${JSON.stringify(selector)}).click()`;

async function startSerialPair(dir) {
  const a = path.join(dir, 'gps-truck');
  const b = path.join(dir, 'gps-feed');
  const child = spawn('socat', [`pty,raw,echo=0,link=${a}`, `pty,raw,echo=0,link=${b}`], { stdio: 'ignore' });
  for (let i = 0; i < 100 && !(fs.existsSync(a) && fs.existsSync(b)); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(a), 'socat made the pseudo-terminal pair');
  // The host opens serial device paths only: the pseudo-terminal itself, not the link to it.
  return { port: fs.realpathSync(a), feed: b, stop: () => child.kill('SIGTERM') };
}

describe('launcher in the desktop host with the data service unreachable', () => {
  let h;
  let serial;
  let cacheFile;
  let tmp;
  const open = async (address) => {
    await openInHost(h, address);
    await h.waitForPath(/^\/index\.html/);
  };

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrik-launcher-'));
    serial = await startSerialPair(tmp);
    h = await startDesktopHost({
      env: {
        TOVRIK_SUPABASE_URL: `http://127.0.0.1:${await freePort()}`,
        TOVRIK_SUPABASE_ANON_KEY: 'anon-test',
        TZ: 'UTC',
      },
    });
    cacheFile = path.join(h.appDataDir, 'launcher-cache.json');
    await h.evaluate(`localStorage.setItem('tovrik_team_session', ${JSON.stringify(JSON.stringify(session))});
      await host.invoke('write_launcher_cache', { json: ${JSON.stringify(JSON.stringify(launcherCache(serial.port)))} });`);
  });
  after(async () => {
    await h?.stop();
    serial?.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('the cached lists appear at once with the badge, and stay after the 7 s limit', async () => {
    await open('/index.html');
    assert.deepEqual(await waitInPage(h, `${cardNames}.length && ${cardNames}`), ['Ana', 'Bo']);
    const first = await h.evaluate(`const [m] = performance.getEntriesByName('launcher-first-cards');
      return { source: m.detail.source, badge: document.getElementById('offline-badge').textContent,
        badgeShown: !document.getElementById('offline-badge').hidden, team: document.getElementById('session-team').textContent };`);
    assert.deepEqual(first, { source: 'cache', badge: 'Offline (synced 2026-03-08 14:05)', badgeShown: true, team: 'North Crew' });
    assert.equal(await h.evaluate(`return document.title`), 'Map');

    await new Promise((r) => setTimeout(r, 7500));
    const later = await h.evaluate(`return { names: ${cardNames}, messages: document.querySelectorAll('.grid-message').length,
      badge: document.getElementById('offline-badge').textContent, heading: document.getElementById('step-heading').textContent };`);
    assert.deepEqual(later, { names: ['Ana', 'Bo'], messages: 0, badge: 'Offline (synced 2026-03-08 14:05)', heading: 'Who is driving today?' });
    assert.deepEqual(JSON.parse(fs.readFileSync(cacheFile, 'utf8')).savedAt, '2026-03-08T14:05:00.000Z', 'a failed refresh leaves the cache alone');
  });

  test('a truck without a GPS port clears the saved port: "GPS · not set"', async () => {
    await h.evaluate(`localStorage.setItem('tovrik_gps_port', '/dev/ttyOLD'); localStorage.setItem('tovrik_gps_baud', '19200');`);
    await open('/index.html');
    await waitInPage(h, `${cardNames}.length`);
    assert.equal(await waitInPage(h, `!document.getElementById('gps-button').hidden && document.getElementById('gps-button').textContent`), 'GPS · /dev/ttyOLD …');
    await h.evaluate(`${click('[aria-label="Select Ana"]')}; return null;`);
    assert.equal(await waitInPage(h, `document.getElementById('step-heading').textContent.includes('which truck') && document.getElementById('step-heading').textContent`), 'Ana, which truck?');
    await h.evaluate(`${click('[aria-label="Select Truck No GPS"]')}; return null;`);
    assert.equal(await waitInPage(h, `document.getElementById('gps-button').textContent === 'GPS · not set' && document.getElementById('gps-button').textContent`), 'GPS · not set');
    assert.deepEqual(await h.evaluate(`return [localStorage.getItem('tovrik_gps_port'), localStorage.getItem('tovrik_gps_baud'),
      document.getElementById('step-heading').textContent, ${cardNames}]`), [null, null, "Ana's routes", ['Harbour']]);
    assert.equal(await h.evaluate(`return await host.invoke('is_serial_gps_active')`), false);
  });

  test('a truck whose port is a pseudo-terminal connects; the pill and the GPS dialog', async () => {
    await open('/index.html');
    await waitInPage(h, `${cardNames}.length`);
    await h.evaluate(`${click('[aria-label="Select Ana"]')}; return null;`);
    await waitInPage(h, `document.querySelector('[aria-label="Select Truck Serial"]')`);
    await h.evaluate(`${click('[aria-label="Select Truck Serial"]')}; return null;`);
    const connected = `GPS · ${serial.port} ✓`;
    assert.equal(await waitInPage(h, `document.getElementById('gps-button').textContent === ${JSON.stringify(connected)} && document.getElementById('gps-button').textContent`), connected);
    assert.equal(await h.evaluate(`return await host.invoke('is_serial_gps_active')`), true);
    assert.deepEqual(await h.evaluate(`return [localStorage.getItem('tovrik_gps_port'), localStorage.getItem('tovrik_gps_baud')]`), [serial.port, '4800']);

    // One dialog at a time, naming the selected truck; the backdrop closes it.
    const dialog = await h.evaluate(`const pill = document.getElementById('gps-button');
      pill.click(); pill.click();
      const shown = document.querySelectorAll('.dialog-backdrop');
      const text = shown[0].querySelector('p').textContent;
      const title = shown[0].querySelector('h2').textContent;
      shown[0].click();
      return { count: shown.length, title, text, after: document.querySelectorAll('.dialog-backdrop').length };`);
    assert.deepEqual(dialog, {
      count: 1,
      title: 'GPS hardware',
      text: 'GPS is configured once per truck by an administrator. Open Admin → Trucks → Truck Serial and set the GPS COM port. The driver app then auto-connects every time you log in on this truck.',
      after: 0,
    });

    // A new page start with the saved port connects by itself.
    await h.evaluate(`await host.invoke('disconnect_serial_gps');`);
    await open('/index.html');
    assert.equal(await waitInPage(h, `document.getElementById('gps-button').textContent === ${JSON.stringify(connected)} && document.getElementById('gps-button').textContent`), connected);
    await h.evaluate(`await host.invoke('disconnect_serial_gps');`);
  });

  test('without a cache of this team: the message and Retry, which paints the cache once there is one', async () => {
    // Another team's cache, and one from before caches carried their team, count as none.
    fs.writeFileSync(cacheFile, JSON.stringify({ ...launcherCache(serial.port), teamId: 'team-south' }));
    await open('/index.html');
    await waitInPage(h, `document.querySelector('.grid-message button')`, 15000);
    const { teamId, ...untagged } = launcherCache(serial.port);
    fs.writeFileSync(cacheFile, JSON.stringify(untagged));
    await open('/index.html');
    await open('/index.html');
    const message = await waitInPage(h, `document.querySelector('.grid-message p')?.textContent !== 'Loading...' && document.querySelector('.grid-message p')?.textContent`, 15000);
    const online = await h.evaluate(`return navigator.onLine`);
    assert.equal(message, online ? 'Could not load data.' : 'No internet and no cached data on this device. Connect once to sync.');
    assert.equal(await h.evaluate(`return document.querySelector('.grid-message button').textContent`), 'Retry');
    assert.equal(await h.evaluate(`return document.getElementById('offline-badge').hidden`), true);
    assert.deepEqual(await h.evaluate(`return ${cardNames}`), []);

    fs.writeFileSync(cacheFile, JSON.stringify(launcherCache(serial.port)));
    await h.evaluate(`${click('.grid-message button')}; return null;`);
    assert.deepEqual(await waitInPage(h, `${cardNames}.length && ${cardNames}`), ['Ana', 'Bo']);
    assert.equal(await h.evaluate(`return document.getElementById('offline-badge').textContent`), 'Offline (synced 2026-03-08 14:05)');
  });
});

// A slow link in front of the real data service: table reads are held back `delayMs`, so the
// test can act on the cached cards before the fresh lists arrive.
async function startSlowLink(target) {
  const link = { delayMs: 0 };
  const server = http.createServer(async (req, res) => {
    const body = [];
    for await (const chunk of req) body.push(chunk);
    if (req.method === 'GET' && req.url.startsWith('/rest/v1/')) await new Promise((r) => setTimeout(r, link.delayMs));
    const headers = { ...req.headers };
    delete headers.host;
    try {
      const upstream = await fetch(`${target}${req.url}`, {
        method: req.method,
        headers,
        body: body.length ? Buffer.concat(body) : undefined,
      });
      const out = {};
      upstream.headers.forEach((value, key) => {
        if (!['content-encoding', 'content-length', 'transfer-encoding', 'connection'].includes(key)) out[key] = value;
      });
      res.writeHead(upstream.status, out);
      res.end(Buffer.from(await upstream.arrayBuffer()));
    } catch {
      res.statusCode = 502; // the data service has gone (end of the test)
      res.end();
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  link.origin = `http://127.0.0.1:${server.address().port}`;
  link.close = () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); });
  return link;
}

describe('launcher in the desktop host: the server refresh under cached cards', () => {
  let server;
  let link;
  let h;
  let team;
  let ids;
  let cacheFile;
  const open = async (address) => {
    await openInHost(h, address);
    await h.waitForPath(/^\/index\.html/);
  };
  const cachedCopy = (pin) => ({
    drivers: [{ id: ids.Ana, name: 'Ana (cached)', phone: '', pin: '' }, { id: ids.Ben, name: 'Ben (cached)', phone: '', pin }],
    trucks: [{ id: ids.Alpha, name: 'Alpha', identifier: '', gps_port: '', gps_baud: 9600 }],
    driverTrucks: [{ driver_id: ids.Ben, truck_id: ids.Alpha }],
    driverRoutes: [],
    routes: [],
    publishedWaypoints: [],
    savedAt: '2026-03-08T14:05:00.000Z',
    teamId: team.session.teamId,
  });
  let pin;

  before(async () => {
    server = await startServer();
    await addTeam(server.dataDir, { login: 'south', name: 'South Crew', password: 'south crew pass' });
    team = await signInTeam(server, { login: 'south', password: 'south crew pass' });
    pin = await makeCredentialVerifier('2580', { pin: true, iterations: 1000 });
    const user = (name, extra = {}) => ({ name, role: 'driver', active: true, phone: '', pin: '', is_simulator: false, ...extra });
    const users = await insertRows(team.client, 'map_users', [user('Ana'), user('Ben', { pin })]);
    const trucks = await insertRows(team.client, 'map_trucks', [{ name: 'Alpha', active: true, gps_port: '' }]);
    ids = Object.fromEntries([...users, ...trucks].map((row) => [row.name, row.id]));
    await insertRows(team.client, 'map_driver_trucks', [{ driver_id: ids.Ben, truck_id: ids.Alpha }]);
    link = await startSlowLink(server.origin);
    h = await startDesktopHost({ env: { TOVRIK_SUPABASE_URL: link.origin, TOVRIK_SUPABASE_ANON_KEY: server.anonKey, TZ: 'UTC' } });
    cacheFile = path.join(h.appDataDir, 'launcher-cache.json');
    await h.evaluate(`localStorage.setItem('tovrik_team_session', ${JSON.stringify(JSON.stringify(team.session))});
      localStorage.setItem('tovrik_team_token', ${JSON.stringify(team.token)});`);
  });
  after(async () => {
    await h?.stop();
    await link?.close();
    await server?.stop();
  });

  test('the fresh lists replace the cached cards, drop the badge and rewrite the cache', async () => {
    fs.writeFileSync(cacheFile, JSON.stringify(cachedCopy(pin)));
    link.delayMs = 4000;
    await open('/index.html');
    assert.deepEqual(await waitInPage(h, `${cardNames}.length && ${cardNames}`), ['Ana (cached)', 'Ben (cached)']);
    assert.equal(await h.evaluate(`return document.getElementById('offline-badge').hidden`), false);
    assert.deepEqual(await waitInPage(h, `${cardNames}[0] === 'Ana' && ${cardNames}`, 15000), ['Ana', 'Ben']);
    assert.equal(await h.evaluate(`return document.getElementById('offline-badge').hidden`), true);
    // The cache is written without waiting for it: give the host a moment.
    let written;
    for (let i = 0; i < 100; i++) {
      written = JSON.parse(fs.readFileSync(cacheFile, 'utf8'));
      if (written.savedAt !== '2026-03-08T14:05:00.000Z') break;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.deepEqual(written.drivers.map((d) => d.name), ['Ana', 'Ben']);
    assert.ok(Date.now() - Date.parse(written.savedAt) < 60000, `savedAt ${written.savedAt}`);
  });

  test('a refresh never pulls an open PIN pad away; the PIN then opens the fresh driver', async () => {
    fs.writeFileSync(cacheFile, JSON.stringify(cachedCopy(pin)));
    link.delayMs = 4000;
    await open('/index.html');
    await waitInPage(h, `document.querySelector('[aria-label="Select Ben (cached)"]')`);
    await h.evaluate(`${click('[aria-label="Select Ben (cached)"]')}; return null;`);
    assert.equal(await waitInPage(h, `document.querySelectorAll('.pin-dot').length`), 4);
    await h.evaluate(`document.querySelector('.pin-key').click(); return null;`); // one digit typed
    // The refresh lands (badge gone, cache rewritten) without redrawing under the pad.
    await waitInPage(h, `document.getElementById('offline-badge').hidden`, 15000);
    const during = await h.evaluate(`return { names: ${cardNames}, pads: document.querySelectorAll('.pin-pad').length,
      filled: document.querySelectorAll('.pin-dot.filled').length }`);
    assert.deepEqual(during, { names: ['Ana (cached)', 'Ben (cached)'], pads: 1, filled: 1 });
    await h.evaluate(`document.querySelector('.pin-key[aria-label="Delete"]').click();
      for (const d of '2580') [...document.querySelectorAll('.pin-key')].find((k) => k.textContent === d).click();
      return null;`);
    assert.equal(await waitInPage(h, `document.getElementById('step-heading').textContent.endsWith('which truck?') && document.getElementById('step-heading').textContent`), 'Ben, which truck?');
    assert.deepEqual(await h.evaluate(`return ${cardNames}`), ['Alpha']);
  });
});
