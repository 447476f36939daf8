import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boundsForPoints, cameraForViewport, chooseMercatorZoom, formatScaleBarLabel, hasMapCoords, labelRouteStops, lonLatToWorldPx,
  mercatorViewport, metersPerDegLon, metersPerPixelAtLat, padBounds, pickScaleBarMiles, projectLatLonMercator,
  rasterTileUrl, tileDrawRect, tileRangeForViewport,
} from '../../web/shared/report-map.js';
import { colorForTruck, countPathJumps, drawablePathSegments, renderTripPathMap, splitPathAtJumps, stopTableColumnStyles, TRUCK_COLORS } from '../../web/shared/report-pdf.js';
import { readGpxFixes } from './lib/gpx.mjs';

const MI = 1609.344;
const trail = readGpxFixes(new URL('../fixtures/gps/test1.gpx', import.meta.url));

// The tile numbers as the OpenStreetMap wiki writes them (another form of the same projection).
const wikiTile = (lat, lon, z) => {
  const r = (lat * Math.PI) / 180;
  return [Math.floor(((lon + 180) / 360) * 2 ** z), Math.floor(((1 - Math.log(Math.tan(r) + 1 / Math.cos(r)) / Math.PI) / 2) * 2 ** z)];
};

describe('Web Mercator and scale bars', () => {
  test('world pixels and tile numbers at several latitudes', () => {
    assert.deepEqual(lonLatToWorldPx(0, 0, 0), { x: 128, y: 128 });
    const places = [[0, 0], [43.7384, 7.4246], [51.3397, 12.3731], [-33.8688, 151.2093], [64.1466, -21.9426], [-54.8019, -68.303]];
    for (const [lat, lon] of places) {
      for (const z of [5, 12, 17]) {
        const p = lonLatToWorldPx(lon, lat, z);
        assert.deepEqual([Math.floor(p.x / 256), Math.floor(p.y / 256)], wikiTile(lat, lon, z), `${lat},${lon} z${z}`);
      }
    }
  });

  test('metres per pixel and per degree shrink with the cosine of latitude', () => {
    for (const [lat, factor] of [[0, 1], [60, 0.5], [-60, 0.5], [45, Math.SQRT1_2]]) {
      assert.ok(Math.abs(metersPerPixelAtLat(lat, 0) - 156543.03392 * factor) < 1e-6, `lat ${lat}`);
      assert.ok(Math.abs(metersPerPixelAtLat(lat, 10) * 1024 - 156543.03392 * factor) < 1e-6);
      assert.ok(Math.abs(metersPerDegLon(lat) - 111320 * factor) < 1e-6);
    }
  });

  test('scale bars: the largest step not above 1.25 times what the target covers', () => {
    const cases = [
      [0.3, 0.2, '1056 ft'],
      [1.7, 2, '2 mi'],
      [0.01, 0.05, '264 ft'],
      [0.45, 0.5, '2640 ft'],
      [0.79, 0.5, '2640 ft'],
      [0.8, 1, '1 mi'],
      [900, 500, '500 mi'],
    ];
    for (const [coveredMi, miles, label] of cases) {
      const metersPerPixel = (coveredMi * MI) / 90;
      assert.equal(pickScaleBarMiles(metersPerPixel, 90), miles, `${coveredMi} mi`);
      assert.equal(formatScaleBarLabel(miles), label);
    }
    assert.equal(formatScaleBarLabel(1.5), '1.5 mi');
  });

  test('a viewport fills its frame and the tiles cover every projected point', () => {
    const bounds = padBounds(boundsForPoints(trail));
    for (const [w, h] of [[1200, 420], [400, 400], [300, 900]]) {
      const view = mercatorViewport(bounds, w, h);
      assert.equal(view.zoom, chooseMercatorZoom(bounds, w, h));
      const points = trail.map((f) => projectLatLonMercator(f.lat, f.lon, view));
      for (const p of points) assert.ok(p.x >= 16 - 1e-6 && p.x <= w - 16 + 1e-6 && p.y >= 16 - 1e-6 && p.y <= h - 16 + 1e-6);
      const nw = projectLatLonMercator(bounds.maxLat, bounds.minLon, view);
      const se = projectLatLonMercator(bounds.minLat, bounds.maxLon, view);
      assert.ok(Math.abs(se.x - nw.x - (w - 32)) < 1e-6 || Math.abs(se.y - nw.y - (h - 32)) < 1e-6, 'scaled up to one side of the frame');
      const range = tileRangeForViewport(view);
      const first = tileDrawRect(range.x0, range.y0, view);
      const last = tileDrawRect(range.x1, range.y1, view);
      assert.ok(first.x <= nw.x && first.y <= nw.y && last.x + last.w >= se.x && last.y + last.h >= se.y);
      assert.ok(Math.abs(first.w - 256 * view.fitScale) < 1e-9);
    }
    assert.equal(chooseMercatorZoom({ minLat: -60, maxLat: 70, minLon: -170, maxLon: 170 }, 1200, 420), 5, 'nothing fits: 5');
    assert.ok(chooseMercatorZoom(padBounds({ minLat: 43.73, maxLat: 43.73, minLon: 7.42, maxLon: 7.42 }), 1200, 420) >= 16, 'one point: the minimum pad');
  });

  test('bounds, coordinates and stop labels', () => {
    assert.deepEqual(boundsForPoints([{ lat: 0, lon: 0 }, { lat: null, lon: 2 }]), { minLat: 0, maxLat: 0, minLon: 0, maxLon: 0 });
    assert.deepEqual([{ lat: 0, lon: 0 }, { lat: '43.7', lon: '7.4' }, { lat: 0, lon: 7 }, { lat: NaN, lon: 1 }].map(hasMapCoords), [false, true, true, false]);
    const labels = labelRouteStops([
      { waypoint_id: 'h', is_home: true, lat: 43.7, lon: 7.4, label: ' Depot ' },
      { waypoint_id: 'a', lat: 43.71, lon: 7.41, label: '', address: '2 Main St' },
      { waypoint_id: 'x', lat: null, lon: null, label: 'no coords' },
      { waypoint_id: 'b', lat: 43.72, lon: 7.42, label: 'Bo' },
    ]);
    assert.deepEqual(labels.map((s) => [s.waypointId, s.label, s.name, s.isHome]), [['h', 'H', 'Depot', true], ['a', '1', '2 Main St', false], ['b', '2', 'Bo', false]]);
    assert.equal(rasterTileUrl('https://{s}.tile.example/{z}/{x}/{y}.png', 3, 4, 1), 'https://c.tile.example/3/4/1.png');
  });
});

describe('the drawn path', () => {
  const jumpTrace = [
    { lat: 43.73, lon: 7.42 }, { lat: 43.7305, lon: 7.4205 }, { lat: 43.7485, lon: 7.4205 }, { lat: 43.749, lon: 7.421 },
  ];

  test('a 2 km jump splits a simulation in two, a real run is drawn as one', () => {
    assert.equal(drawablePathSegments(jumpTrace, { isSimulation: true }).length, 2);
    assert.equal(drawablePathSegments(jumpTrace, { isSimulation: false }).length, 1);
    assert.deepEqual(splitPathAtJumps([{ lat: 1, lon: 2, recorded_at: 't' }], 8000), [[{ lat: 1, lon: 2, recorded_at: 't' }]]);
    assert.deepEqual(drawablePathSegments([{ lat: 1, lon: 2 }]), []);
    assert.deepEqual(splitPathAtJumps([], 8000), []);
    // Every leg a jump: nothing drawable, and the status line still counts them.
    const allJumps = [{ lat: 43, lon: 7 }, { lat: 44, lon: 7 }, { lat: 45, lon: 7 }];
    assert.deepEqual(drawablePathSegments(allJumps), []);
    assert.equal(countPathJumps(allJumps, 8000), 2);
    assert.equal(countPathJumps(jumpTrace, 1500), 1);
    assert.equal(countPathJumps(jumpTrace, 8000), 0);
  });

  test('truck colours follow a 31-multiplier hash of the id', () => {
    const reference = (id) => {
      let h = 0n;
      for (const c of id) h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
      return TRUCK_COLORS[Number(h % 8n)];
    };
    assert.equal(colorForTruck('abc'), '#22c55e');
    for (const id of ['3f2a9c1e-7b7d-4c55-9d8e-1f6a2b3c4d5e', 'T', 'Ünïcode truck ☃']) assert.equal(colorForTruck(id), reference(id), id);
    assert.equal(colorForTruck(null), '#64748b');
  });

  test('stop-table widths fill the content width', () => {
    const styles = stopTableColumnStyles(720);
    const total = Object.values(styles).reduce((sum, s) => sum + s.cellWidth, 0);
    assert.equal(total, 720);
    assert.equal(stopTableColumnStyles(400)[3].cellWidth, 100, 'the address never gets narrower than 100 pt');
  });
});

// A canvas that records what is drawn on it.
function recordingCanvas(width, height) {
  const calls = [];
  const ctx = new Proxy({}, {
    get(target, key) {
      if (key in target) return target[key];
      return (...args) => calls.push([key, ...args]);
    },
    set(target, key, value) {
      calls.push([`set:${String(key)}`, value]);
      return true;
    },
  });
  return { width, height, calls, getContext: () => ctx, toDataURL: (type) => `data:${type};base64,AAAA` };
}

describe('the rendered map image', () => {
  const routeWaypoints = [
    { waypoint_id: 'h', is_home: true, lat: 51.3777, lon: 12.3382 },
    { waypoint_id: 'w1', lat: 51.376, lon: 12.342 },
    { waypoint_id: 'w2', lat: 51.3602, lon: 12.362 },
  ];

  test('tiles in order, a missing one left plain; path, stops, start, end and scale bar drawn', async () => {
    let canvas;
    const asked = [];
    const result = await renderTripPathMap(trail, {
      truckId: 'abc',
      routeWaypoints,
      servicedWaypointIds: ['w1'],
      tileUrl: 'http://tiles.test/{z}/{x}/{y}.png',
      createCanvas: (w, h) => (canvas = recordingCanvas(w, h)),
      loadImage: async (url) => {
        asked.push(url);
        if (asked.length === 2) throw new Error('HTTP 404');
        return asked.length === 3 ? null : { url };
      },
    });
    assert.equal(result.dataUrl, 'data:image/jpeg;base64,AAAA');
    assert.equal(result.tiles, asked.length);
    assert.equal(result.failedTiles, 2);
    assert.ok(asked.every((u) => /^http:\/\/tiles\.test\/\d+\/\d+\/\d+\.png$/.test(u)));
    const drawn = canvas.calls.filter((c) => c[0] === 'drawImage');
    assert.equal(drawn.length, asked.length - 2);
    const sets = (key) => canvas.calls.filter((c) => c[0] === `set:${key}`).map((c) => c[1]);
    assert.ok(sets('strokeStyle').includes('#22c55e'), 'the path in the truck colour');
    const texts = canvas.calls.filter((c) => c[0] === 'fillText').map((c) => c[1]);
    assert.deepEqual(texts.slice(0, 3), ['H', '1', '2']);
    assert.match(texts[3], /^\d+(\.\d)? mi$|^\d+ ft$/);
    const fills = sets('fillStyle');
    assert.ok(fills.includes('#1d4ed8') && fills.includes('#22c55e') && fills.includes('#ef4444'));
  });

  test('a vector base map is asked once for the whole canvas at the camera of the view; its failure leaves the plain ground', async () => {
    const cameras = [];
    let canvas;
    const drawn = await renderTripPathMap(trail, {
      routeWaypoints,
      createCanvas: (w, h) => (canvas = recordingCanvas(w, h)),
      loadImage: async () => assert.fail('no raster tile is asked'),
      baseMap: async (camera, w, h) => {
        cameras.push([camera, w, h]);
        return { base: true };
      },
    });
    assert.deepEqual([drawn.tiles, drawn.failedTiles], [1, 0]);
    assert.deepEqual(canvas.calls.find((c) => c[0] === 'drawImage').slice(1), [{ base: true }, 0, 0, 1200, 420]);
    // The camera's centre is the canvas centre, and its zoom (512-pixel tiles) gives the view's scale.
    const [{ center, zoom }, w, h] = cameras[0];
    const view = mercatorViewport(padBounds(boundsForPoints(trail)), w, h, 16);
    assert.ok(Math.abs(zoom - (view.zoom + Math.log2(view.fitScale) - 1)) < 1e-9);
    const c = cameraForViewport(view);
    const p = projectLatLonMercator(c.center[1], c.center[0], view);
    assert.ok(Math.abs(p.x - w / 2) < 1e-6 && Math.abs(p.y - h / 2) < 1e-6, JSON.stringify(p));
    const mpp = (40075016.686 * Math.cos((c.center[1] * Math.PI) / 180)) / (512 * 2 ** c.zoom);
    assert.ok(Math.abs(mpp / view.metersPerPixel - 1) < 0.01, `${mpp} vs ${view.metersPerPixel}`);
    assert.ok(Array.isArray(center) && center.length === 2);

    const failed = await renderTripPathMap(trail, { routeWaypoints, createCanvas: recordingCanvas, baseMap: async () => { throw new Error('no GL'); } });
    assert.deepEqual([failed.tiles, failed.failedTiles], [1, 1]);
    assert.ok(failed.dataUrl);
  });

  test('no drawable path: no image', async () => {
    const result = await renderTripPathMap([trail[0]], { routeWaypoints, createCanvas: recordingCanvas, loadImage: async () => null });
    assert.deepEqual(result, { dataUrl: null, tiles: 0, failedTiles: 0 });
  });
});
