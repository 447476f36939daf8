import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { FLOATS_PER_VERTEX, lineMesh, matrixFromOrigin } from '../../web/shared/line-mesh.js';
import { mercatorX, mercatorY } from '../../web/shared/web-mercator.js';
import { changeMap, holdMapChanges } from '../../web/apps/tovrik/webapp/map/map-hold.js';

// Column-major 4×4 product with a point (x, y, 0, 1): in doubles, and in float32 steps as the
// graphics card works.
function apply(m, x, y) {
  return [0, 1, 2, 3].map((r) => m[r] * x + m[4 + r] * y + m[12 + r]);
}
const f = Math.fround;
function apply32(m, x, y) {
  return [0, 1].map((r) => f(f(f(f(m[r]) * f(x)) + f(f(m[4 + r]) * f(y))) + f(m[12 + r])));
}

// A top-down matrix as the map builds for zoom `z` centred on (cx, cy) mercator: world units to
// pixels from the centre, then pixels to clip space of a 1000 px square view.
function viewMatrix(z, cx, cy) {
  const world = 512 * 2 ** z;
  const s = world / 500;
  return [s, 0, 0, 0, 0, -s, 0, 0, 0, 0, 1, 0, -cx * s, cy * s, 0, 1];
}

describe('route line mesh', () => {
  test('mercator units: the equator and the prime meridian in the middle, the poles clamped', () => {
    assert.equal(mercatorX(0), 0.5);
    assert.equal(mercatorX(-180), 0);
    assert.equal(mercatorY(0), 0.5);
    assert.ok(Math.abs(mercatorY(85.051129)) < 1e-6);
    assert.equal(mercatorY(90), mercatorY(85.051129));
    assert.ok(mercatorY(43.7) < 0.5, 'north is up (smaller y)');
  });

  test('one quad of six corners per segment; repeated and broken points are skipped', () => {
    const cases = [
      { name: 'nothing', points: [], count: 0 },
      { name: 'one point', points: [[43.73, 7.42]], count: 0 },
      { name: 'one point twice', points: [[43.73, 7.42], [43.73, 7.42]], count: 0 },
      { name: 'two points', points: [[43.73, 7.42], [43.74, 7.43]], count: 6 },
      { name: 'a repeat in the middle', points: [[43.73, 7.42], [43.74, 7.43], [43.74, 7.43], [43.75, 7.42]], count: 12 },
      { name: 'broken points', points: [[43.73, 7.42], [NaN, 7.43], null, [43.74, undefined], [43.75, 7.42]], count: 6 },
    ];
    for (const { name, points, count } of cases) {
      const mesh = lineMesh(points);
      assert.equal(mesh.count, count, name);
      assert.equal(mesh.vertices.length, count * FLOATS_PER_VERTEX, name);
    }
    const { vertices, origin } = lineMesh([[43.73, 7.42], [43.74, 7.43]]);
    assert.deepEqual(origin, [mercatorX(7.42), mercatorY(43.73)]);
    // Every corner carries both ends of its segment (from the origin) and its own place.
    const corners = [];
    for (let i = 0; i < 6; i += 1) {
      const v = vertices.slice(i * FLOATS_PER_VERTEX, (i + 1) * FLOATS_PER_VERTEX);
      assert.deepEqual([...v.slice(0, 2)], [0, 0]);
      assert.ok(Math.abs(v[2] - (mercatorX(7.43) - mercatorX(7.42))) < 1e-12);
      corners.push(`${v[4]},${v[5]}`);
    }
    assert.deepEqual(new Set(corners), new Set(['-1,-1', '1,-1', '1,1', '-1,1']));
  });

  test('points a few centimetres apart stay apart at street zoom, where plain float32 lumps them together', () => {
    // Monaco, 5 cm steps along a parallel; zoom 20, a 1000 px view (1 px is 0.002 clip units).
    const lat = 43.7384;
    const lons = [7.4246, 7.4246 + 0.0000006, 7.4246 + 0.0000012];
    const { origin, vertices } = lineMesh(lons.map((lon) => [lat, lon]));
    const m = viewMatrix(20, mercatorX(7.4247), mercatorY(lat));
    const shifted = matrixFromOrigin(m, origin);
    assert.ok(shifted instanceof Float32Array);
    const ends = [[vertices[0], vertices[1]], [vertices[2], vertices[3]], [vertices[6 * FLOATS_PER_VERTEX + 2], vertices[6 * FLOATS_PER_VERTEX + 3]]];
    const plainX = new Set();
    for (const [k, lon] of lons.entries()) {
      const exact = apply(m, mercatorX(lon), mercatorY(lat));
      const drawn = apply32(shifted, ...ends[k]);
      assert.ok(Math.abs(drawn[0] - exact[0]) < 0.002 * 0.05, `point ${k}: ${drawn[0]} vs ${exact[0]}`);
      assert.ok(Math.abs(drawn[1] - exact[1]) < 0.002 * 0.05);
      plainX.add(apply32(m, mercatorX(lon), mercatorY(lat))[0]);
    }
    assert.equal(plainX.size, 1, 'without the origin the three points fall on one spot');
  });
});

describe('map changes held for a detour', () => {
  const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

  test('a change runs at once when nothing holds the map', () => {
    const seen = [];
    changeMap('truck', () => seen.push('truck'));
    assert.deepEqual(seen, ['truck']);
  });

  test('held changes run when the detour settles, the latest of each key, in first-asked order', async () => {
    const seen = [];
    let answer;
    holdMapChanges(new Promise((r) => { answer = r; }), 1000);
    changeMap('truck', () => seen.push('truck 1'));
    changeMap('line', () => seen.push('line 1'));
    changeMap('truck', () => seen.push('truck 2'));
    holdMapChanges(Promise.resolve(), 1000); // a second hold while one runs is not taken
    await tick();
    assert.deepEqual(seen, []);
    answer(true);
    await tick();
    assert.deepEqual(seen, ['truck 2', 'line 1']);
    changeMap('truck', () => seen.push('after'));
    assert.equal(seen.at(-1), 'after');
  });

  test('a failed or silent detour lets the map go on', async () => {
    const seen = [];
    holdMapChanges(Promise.reject(new Error('host gone')), 1000);
    changeMap('truck', () => seen.push('after a failure'));
    await tick();
    holdMapChanges(new Promise(() => {}), 30);
    changeMap('truck', () => seen.push('after the longest wait'));
    await tick(5);
    assert.deepEqual(seen, ['after a failure']);
    await tick(60);
    assert.deepEqual(seen, ['after a failure', 'after the longest wait']);
  });
});
