// The admin console's Leaflet maps with no raster tile server: tovrik-server's region map is
// drawn by the vector layer inside Leaflet (live map over Monaco, screenshot pixels).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam, storeTeamSession } from './lib/team-data.mjs';

const TEAM = { login: 'quay', name: 'Quay Crew', password: 'quay crew pass' };
const GL_ARGS = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'];
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const REGION = path.join(repoRoot, 'build', 'regions', 'monaco');
const SHOTS = process.env.TOVRIK_SHOTS;

describe('admin maps from the server region', { skip: !fs.existsSync(path.join(REGION, 'map', 'tiles.mbtiles')) && 'no demo region map (scripts/setup builds it)' }, () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer({ args: ['--region', REGION] });
    await addTeam(server.dataDir, TEAM);
    const team = await signInTeam(server, TEAM);
    const now = Date.now();
    const [driver] = await insertRows(team.client, 'map_users', [{ name: 'Lea', role: 'driver', active: true, is_admin: false, is_simulator: false, pin: '', password: '' }]);
    const [truck] = await insertRows(team.client, 'map_trucks', [{ name: 'Quay', active: true, is_simulator: false }]);
    await insertRows(team.client, 'map_route_sessions', [{
      id: 'run-quay', truck_id: truck.id, driver_id: driver.id, route_number: 1, is_simulation: false, session_type: 'normal',
      started_at: new Date(now - 20 * 60000).toISOString(), ended_at: null, end_reason: null,
      total_stops_planned: 3, stops_serviced: 0, stops_skipped: 0, total_extra_gallons: 0, distance_meters: 0, gps_fix_count: 0,
    }]);
    await insertRows(team.client, 'map_truck_locations', [{
      id: 'quay-1', session_id: 'run-quay', truck_id: truck.id, driver_id: driver.id, route_number: 1, lat: 43.7375, lon: 7.4235,
      recorded_at: new Date(now - 60000).toISOString(),
    }]);
    browser = await launchChromium({ args: GL_ARGS });
    const { page } = await openPage(browser);
    await storeTeamSession(page, server.origin, team);
    await page.close();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('the live map draws the region vector tiles under the truck', async () => {
    const context = browser.contexts()[0];
    const page = await context.newPage();
    context.setDefaultTimeout(90000);
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(`${server.origin}/admin/`);
    await page.click('#gate-continue');
    await page.waitForFunction(() => document.body.dataset.loaded === 'true');
    await page.click('#tab-button-liveMap');
    await page.waitForFunction(() => document.getElementById('live-status').textContent === '1 truck(s) active', null, { timeout: 60000 });
    await page.waitForSelector('.leaflet-gl-layer, .maplibregl-canvas, canvas.leaflet-maplibre-gl');
    // The map library inside Leaflet has drawn its tiles when its canvas holds street colours.
    await page.waitForTimeout(3000);
    const box = await page.$eval('#live-map', (e) => e.getBoundingClientRect().toJSON());
    const png = await page.screenshot({ clip: box, path: SHOTS ? path.join(SHOTS, 'admin-region-live-map.png') : undefined });
    const counts = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = new OffscreenCanvas(img.width, img.height);
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const { data } = g.getImageData(0, 0, img.width, img.height);
      const colours = new Set();
      let building = 0;
      for (let i = 0; i < data.length; i += 4) {
        colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
        if (Math.abs(data[i] - 0xdf) <= 8 && Math.abs(data[i + 1] - 0xdb) <= 8 && Math.abs(data[i + 2] - 0xd7) <= 8) building += 1;
      }
      return { colours: colours.size, building };
    }, png.toString('base64'));
    assert.ok(counts.building > 500, `building pixels ${counts.building}`);
    assert.ok(counts.colours > 200, `${counts.colours} colours: a drawn map, not a blank one`);

    // The trip PDF's map: the same vector tiles drawn off screen under a path through Monaco.
    const pdfMap = await page.evaluate(async () => {
      const { vectorBaseMapRenderer } = await import('/admin/activity/raster-map.js');
      const { renderTripPathMap } = await import('/shared/report-pdf.js');
      const path = [[43.7363, 7.4197], [43.7375, 7.4215], [43.7390, 7.4230], [43.7400, 7.4250], [43.7410, 7.4270]];
      const fixes = path.map(([lat, lon], i) => ({ lat, lon, recorded_at: new Date(Date.UTC(2026, 0, 5, 8, 0, i * 20)).toISOString() }));
      const made = await renderTripPathMap(fixes, { baseMap: await vectorBaseMapRenderer() });
      return { ...made, dataUrl: made.dataUrl?.slice(made.dataUrl.indexOf(',') + 1) };
    });
    assert.deepEqual([pdfMap.tiles, pdfMap.failedTiles], [1, 0]);
    if (SHOTS) fs.writeFileSync(path.join(SHOTS, 'admin-region-pdf-map.jpg'), Buffer.from(pdfMap.dataUrl, 'base64'));
    await page.close();
  });
});
