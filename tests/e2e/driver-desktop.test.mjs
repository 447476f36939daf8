// The driver app in the real desktop host under Xvfb against tovrik-server: the launcher opens it
// for a route, the truck's receiver (a socat pseudo-terminal pair) feeds NMEA, the truck arrow
// and the speed text follow, and bursts of line noise between sentences leave the GPS session
// running.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startMapServices } from './lib/map-services.mjs';
import { GATE, syncThenGoInPage } from './lib/driver-gate.mjs';
import { startDesktopHost } from './lib/desktop-host.mjs';
import { openInHost, waitInHostPage } from './lib/host-page.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam } from './lib/team-data.mjs';

const TEAM = { login: 'cab', name: 'Cab Crew', password: 'cab crew pass' };
const HOME = { lat: 43.7384, lon: 7.4246 };
const STOP = { lat: 43.7396, lon: 7.4262 };

async function startSerialPair(dir) {
  const a = path.join(dir, 'gps-truck');
  const b = path.join(dir, 'gps-feed');
  const child = spawn('socat', [`pty,raw,echo=0,link=${a}`, `pty,raw,echo=0,link=${b}`], { stdio: 'ignore' });
  for (let i = 0; i < 100 && !(fs.existsSync(a) && fs.existsSync(b)); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(a), 'socat made the pseudo-terminal pair');
  // The host opens serial device paths only: the pseudo-terminal itself, not the link to it.
  return { port: fs.realpathSync(a), feed: b, stop: () => child.kill('SIGTERM') };
}

// "$GPRMC,...*hh" for a position, speed in knots and course.
function rmc({ lat, lon }, knots, course, time) {
  const dm = (value, width) => {
    const abs = Math.abs(value);
    const deg = Math.floor(abs);
    return `${String(deg).padStart(width, '0')}${((abs - deg) * 60).toFixed(4).padStart(7, '0')}`;
  };
  const body = `GPRMC,${time},A,${dm(lat, 2)},${lat < 0 ? 'S' : 'N'},${dm(lon, 3)},${lon < 0 ? 'W' : 'E'},${knots.toFixed(1)},${course.toFixed(1)},151226,,,A`;
  let sum = 0;
  for (const ch of body) sum ^= ch.charCodeAt(0);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}\r\n`;
}

describe('driver app in the desktop host', () => {
  let services;
  let server;
  let h;
  let serial;
  let dir;
  let ids;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrik-driver-gps-'));
    serial = await startSerialPair(dir);
    services = await startMapServices();
    server = await startServer();
    await addTeam(server.dataDir, TEAM);
    const team = await signInTeam(server, TEAM);
    const [driver] = await insertRows(team.client, 'map_users', [{ name: 'Ana', role: 'driver', active: true, phone: '', pin: '', is_simulator: false }]);
    const [truck] = await insertRows(team.client, 'map_trucks', [{ name: 'Truck 7', active: true, gps_port: serial.port, gps_baud: 9600 }]);
    ids = { driver: driver.id, truck: truck.id };
    await insertRows(team.client, 'map_driver_trucks', [{ driver_id: driver.id, truck_id: truck.id }]);
    await insertRows(team.client, 'map_routes', [{
      route_number: 6, name: 'Harbour', is_active: true, weekdays: [],
      polyline_coords: { type: 'LineString', coordinates: [[HOME.lon, HOME.lat], [STOP.lon, STOP.lat]] },
      tile_bbox: { west: HOME.lon - 0.03, south: HOME.lat - 0.03, east: STOP.lon + 0.03, north: STOP.lat + 0.03 },
      osrm_response: { code: 'Ok', routes: [{ distance: 400, duration: 80, geometry: { type: 'LineString', coordinates: [[HOME.lon, HOME.lat], [STOP.lon, STOP.lat]] }, legs: [{ distance: 400, duration: 80, summary: '', steps: [] }] }] },
    }]);
    await insertRows(team.client, 'map_driver_routes', [{ driver_id: driver.id, route_number: 6, position: 1 }]);
    await insertRows(team.client, 'map_published_waypoints', [
      { route_number: 6, sort_order: 0, is_home: true, nickname: 'Depot', address: '1 Yard Rd', ...HOME },
      { route_number: 6, sort_order: 1, is_home: false, nickname: 'Quay', address: '2 Quai Antoine', ...STOP },
    ]);
    h = await startDesktopHost({
      env: {
        TOVRIK_SUPABASE_URL: server.origin,
        TOVRIK_SUPABASE_ANON_KEY: server.anonKey,
        TOVRIK_TILE_SERVER: services.origin,
        TOVRIK_WEATHER_URL: `${services.origin}/v1/forecast`,
      },
    });
    await h.evaluate(`localStorage.setItem('tovrik_team_session', ${JSON.stringify(JSON.stringify(team.session))});
      localStorage.setItem('tovrik_team_token', ${JSON.stringify(team.token)});`);
  });
  after(async () => {
    await h?.stop();
    serial?.stop();
    await server?.stop();
    await services?.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('launcher to the driver app; NMEA moves the truck and the speed; noise does not end the session', async () => {
    await openInHost(h, '/index.html');
    const click = (label) => h.evaluate(`document.querySelector('[aria-label=${JSON.stringify(label)}]').click(); return null;`);
    await waitInHostPage(h, `document.querySelector('[aria-label="Select Ana"]')`, 20000);
    await click('Select Ana');
    await waitInHostPage(h, `document.querySelector('[aria-label="Select Truck 7"]')`);
    await click('Select Truck 7');
    await waitInHostPage(h, `document.querySelector('[aria-label="Open route 6"]')`);
    await click('Open route 6');
    assert.match(await h.waitForPath(/^\/apps\/tovrik\/webapp\//, 30000), new RegExp(`route=6&driver=${ids.driver}&truck=${ids.truck}`));
    await waitInHostPage(h, `document.documentElement.dataset.routeLoad`, 60000);
    assert.equal(await waitInHostPage(h, `document.querySelector('#arrival-popup .popup-title')?.textContent`, 30000), 'Ready to start Harbour');
    await h.evaluate(`await (${syncThenGoInPage})(${JSON.stringify(GATE)}); document.querySelector('#arrival-popup [data-action="go"]').click(); return null;`, { timeoutMs: 90000 });
    // The launcher connected the truck's receiver; the page took it over from geolocation.
    assert.equal(await h.evaluate(`return await host.invoke('is_serial_gps_active')`), true);
    const serialStatus = await h.evaluate(`
      const { gpsDiag } = await import('/apps/tovrik/webapp/gps/diagnostics.js');
      for (let i = 0; i < 200 && gpsDiag.serialStatusClass !== 'ok' && gpsDiag.serialStatusClass !== 'bad'; i++) await new Promise((r) => setTimeout(r, 50));
      return gpsDiag.serialStatus + ' | ' + JSON.stringify(await host.invoke('list_serial_ports'));`);
    assert.match(serialStatus, new RegExp(`^Connected on ${serial.port} @ 9600 \\|`));

    const feed = fs.openSync(serial.feed, 'w');
    try {
      fs.writeSync(feed, rmc(HOME, 12, 45, '120000.00'));
      assert.equal(await waitInHostPage(h, `document.getElementById('nav-speed').textContent !== '-- mph' && document.getElementById('nav-speed').textContent`, 20000), '14 mph');
      await waitInHostPage(h, `document.querySelector('.user-marker')`);
      // A burst of noise (a cold-booting receiver at the wrong speed), then the next sentence.
      fs.writeSync(feed, Buffer.from([0xff, 0xfe, 0x80, 0x81, 0x0d, 0x0a, 0xc3, 0x28, 0x0d, 0x0a]));
      await new Promise((r) => setTimeout(r, 1200)); // past the intake's one-fix-a-second limit
      fs.writeSync(feed, rmc(STOP, 20, 50, '120002.00'));
      assert.equal(await waitInHostPage(h, `document.getElementById('nav-speed').textContent === '23 mph' && document.getElementById('speed').textContent`, 20000), '23 mph');
    } finally {
      fs.closeSync(feed);
    }
    assert.equal(await h.evaluate(`return await host.invoke('is_serial_gps_active')`), true);
    assert.equal(await h.evaluate(`return document.getElementById('nav-heading').textContent`), '50°');
    // The arrow sits where the follow framing puts the truck: 74 % down the window.
    const arrowY = await h.evaluate(`const r = document.querySelector('.user-marker').getBoundingClientRect(); return r.y + r.height / 2;`);
    const height = await h.evaluate('return window.innerHeight');
    assert.ok(Math.abs(arrowY - 0.74 * height) < 4, `arrow at ${arrowY} of ${height}`);
    if (process.env.TOVRIK_SHOTS) {
      await new Promise((r) => setTimeout(r, 1500));
      await h.screenshot(path.join(process.env.TOVRIK_SHOTS, 'driver-desktop.png'));
    }
  });
});
