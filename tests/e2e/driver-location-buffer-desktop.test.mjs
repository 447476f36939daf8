// The host's location buffer in the real desktop host under Xvfb: fixes the driver app could not
// write while tovrik-server was down are kept in the buffer file, survive a restart of the host
// that also wiped the web view's own storage, and are drained into the server once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startMapServices } from './lib/map-services.mjs';
import { GATE, syncThenGoInPage } from './lib/driver-gate.mjs';
import { startDesktopHost } from './lib/desktop-host.mjs';
import { openInHost } from './lib/host-page.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam } from './lib/team-data.mjs';

const TEAM = { login: 'quay', name: 'Quay Crew', password: 'quay crew pass' };
const HOME = { lat: 43.7384, lon: 7.4246 };
const STOP = { lat: 43.7396, lon: 7.4262 };
// About 45 m a step, beyond the 25 m sampling distance: every fix is uploaded.
const STEP_DEG = 0.0004;

describe('the host location buffer across a server outage and a host restart', () => {
  let services;
  let server;
  let team;
  let ids;
  let h;

  before(async () => {
    services = await startMapServices();
    server = await startServer();
    await addTeam(server.dataDir, TEAM);
    team = await signInTeam(server, TEAM);
    const [driver] = await insertRows(team.client, 'map_users', [{ name: 'Ana', role: 'driver', active: true, phone: '', pin: '', is_simulator: false }]);
    const [truck] = await insertRows(team.client, 'map_trucks', [{ name: 'Truck 7', active: true }]);
    ids = { driver: driver.id, truck: truck.id };
    const line = { type: 'LineString', coordinates: [[HOME.lon, HOME.lat], [STOP.lon, STOP.lat]] };
    await insertRows(team.client, 'map_routes', [{
      route_number: 1, name: 'Quay', is_active: true, weekdays: [], polyline_coords: line,
      tile_bbox: { west: HOME.lon - 0.03, south: HOME.lat - 0.03, east: STOP.lon + 0.03, north: STOP.lat + 0.03 },
      osrm_response: { code: 'Ok', routes: [{ distance: 400, duration: 80, geometry: line, legs: [{ distance: 400, duration: 80, summary: '', steps: [] }] }] },
    }]);
    await insertRows(team.client, 'map_published_waypoints', [
      { route_number: 1, sort_order: 0, is_home: true, nickname: 'Depot', address: '1 Yard Rd', ...HOME },
      { route_number: 1, sort_order: 1, is_home: false, nickname: 'Quay', address: '2 Quai Antoine', ...STOP },
    ]);
  });
  after(async () => {
    await h?.stop();
    await server?.stop();
    await services?.close();
  });

  const hostEnv = () => ({ TOVRIK_SUPABASE_URL: server.origin, TOVRIK_SUPABASE_ANON_KEY: server.anonKey, TOVRIK_TILE_SERVER: services.origin });
  const signIn = (host) => host.evaluate(`localStorage.setItem('tovrik_team_session', ${JSON.stringify(JSON.stringify(team.session))});
    localStorage.setItem('tovrik_team_token', ${JSON.stringify(team.token)}); return null;`);
  const driverPage = () => `/apps/tovrik/webapp/?route=1&driver=${ids.driver}&truck=${ids.truck}`;
  let lat = HOME.lat;
  const feed = () => {
    lat += STEP_DEG;
    return h.evaluate(`
      const intake = await import('/apps/tovrik/webapp/gps/position-intake.js');
      intake.handleGpsPosition({ coords: { latitude: ${lat}, longitude: ${HOME.lon}, accuracy: 5, heading: 0, speed: 5 }, timestamp: Date.now() });
      await new Promise((r) => setTimeout(r, 1100)); // one accepted fix a second
      return null;`);
  };
  const bufferRows = async () => (await h.evaluate(`return await host.invoke('read_location_buffer')`))
    .split('\n').filter(Boolean).map((line) => JSON.parse(line));
  const serverFixes = async () => {
    const { data, error } = await team.client.from('map_truck_locations').select('id,session_id');
    assert.equal(error, null);
    return data;
  };

  test('fixes written while the server is down are drained once after a host restart', async () => {
    h = await startDesktopHost({ env: hostEnv() });
    await signIn(h);
    await openInHost(h, driverPage(), { timeoutMs: 60000 });
    await h.evaluate(`await (${syncThenGoInPage})(${JSON.stringify(GATE)}); document.querySelector('${GATE} [data-action="go"]').click(); return null;`, { timeoutMs: 90000 });
    for (let i = 0; i < 2; i += 1) await feed();
    const online = await serverFixes();
    assert.ok(online.length >= 2, `${online.length} fixes reached the server while it was up`);
    assert.deepEqual(await bufferRows(), [], 'nothing is buffered while writes succeed');

    await server.crash();
    for (let i = 0; i < 4; i += 1) await feed();
    const buffered = await bufferRows();
    assert.equal(buffered.length, 4);
    const sessionId = online[0].session_id;
    assert.ok(buffered.every((row) => row.session_id === sessionId && row.truck_id === ids.truck));

    // The host goes down; its web view's own storage (outbox included) is wiped, the buffer file
    // is not. The server comes back, then the host on the same folder and port.
    await h.stop({ keep: true });
    const { dataHome, configHome, port, appDataDir } = h;
    fs.rmSync(path.join(appDataDir, 'webview'), { recursive: true, force: true });
    assert.equal(fs.readFileSync(path.join(appDataDir, 'location-buffer.ndjson'), 'utf8').trim().split('\n').length, 4);
    await server.restart();
    h = await startDesktopHost({ env: hostEnv(), dataHome, configHome, port });
    await signIn(h);
    await openInHost(h, driverPage(), { timeoutMs: 60000 });
    // The drain 4 s after start empties the buffer.
    await h.evaluate(`for (let i = 0; i < 300 && (await host.invoke('read_location_buffer')) !== ''; i++) await new Promise((r) => setTimeout(r, 100));
      return null;`, { timeoutMs: 40000 });
    assert.deepEqual(await bufferRows(), []);
    const stored = await serverFixes();
    assert.deepEqual(stored.map((f) => f.id).sort(), [...online, ...buffered].map((f) => f.id).sort());
    assert.equal(new Set(stored.map((f) => f.id)).size, stored.length);
  });
});
