import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  getDistanceMeters, projectPointOnSegment, snapToRoute, bearingAlongSnappedRoute,
} from '../../web/shared/route-geometry.js';
import {
  LegProgress, pointAtDistAlong, snapLegForward, findLegMergeTarget,
} from '../../web/shared/leg-progress.js';
import { legPointLists } from '../../web/shared/route-segments.js';

// A real OSRM answer: Berlin, three stops, two legs with steps and GeoJSON geometry.
const berlin = JSON.parse(fs.readFileSync(new URL('../fixtures/osrm/berlin-three-stops-geojson.json', import.meta.url)));
const route = berlin.routes[0];
const M_LAT = 1 / 111000; // degrees of latitude per metre in the flat frame

describe('route geometry', () => {
  test('distance, projection and snapping', () => {
    assert.ok(Math.abs(getDistanceMeters(52.5, 13.4, 52.501, 13.4) - 111.19) < 0.01);
    const p = projectPointOnSegment(0.5, 0.5, 0, 0, 0, 1);
    assert.equal(p.t, 0.5);
    assert.ok(Math.abs(p.dist - 55500) < 1);
    assert.equal(projectPointOnSegment(1, 1, 0, 0, 0, 0).t, 0, 'a zero-length segment');
    assert.equal(projectPointOnSegment(0, -5, 0, 0, 0, 1).t, 0);
    assert.equal(projectPointOnSegment(0, 5, 0, 0, 0, 1).t, 1);

    assert.equal(snapToRoute(0, 0, [[0, 0]]), null);
    // Two segments at the same distance: the first wins.
    const tie = snapToRoute(0.001, 0.0005, [[0, 0], [0.001, 0], [0.002, 0], [0.002, 0.002], [0.001, 0.002]]);
    assert.equal(tie.segIndex, 0);
    // On the real route the snapped distance along matches the geometry's own length.
    const coords = route.geometry.coordinates;
    const end = snapToRoute(coords.at(-1)[1], coords.at(-1)[0], coords);
    assert.ok(Math.abs(end.distAlongRoute - end.totalRouteLength) < 1e-6);
    assert.ok(Math.abs(end.totalRouteLength - route.distance) / route.distance < 0.01, String(end.totalRouteLength));
  });

  test('bearing along the line: east 90, south 180, past a vertex, nothing on a point', () => {
    const east = [[13.0, 52.0], [13.01, 52.0]];
    assert.equal(Math.round(bearingAlongSnappedRoute(52.0001, 13.005, east)), 90);
    const south = [[13.0, 52.01], [13.0, 52.0]];
    assert.equal(Math.round(bearingAlongSnappedRoute(52.005, 13.0001, south)), 180);
    // Snapped onto the end vertex of the first segment: the next segment gives the way.
    const corner = [[13.0, 52.0], [13.0, 52.001], [13.001, 52.001]];
    assert.equal(Math.round(bearingAlongSnappedRoute(52.0015, 13.0, corner)), 90);
    assert.equal(bearingAlongSnappedRoute(52, 13, [[13, 52], [13, 52]]), null);
    assert.equal(bearingAlongSnappedRoute(52, 13, [[13, 52]]), null);
  });
});

describe('leg progress', () => {
  // Leg 0 of the recorded route, as the segment drawing builds it ([lat, lon]).
  const leg = legPointLists(route)[0];

  test('point at a distance along the line', () => {
    assert.deepEqual(pointAtDistAlong(leg, -5).point, leg[0]);
    assert.deepEqual(pointAtDistAlong(leg, 1e9).point, leg.at(-1));
    const mid = pointAtDistAlong(leg, 500);
    const back = snapLegForward(mid.point[0], mid.point[1], leg);
    assert.ok(Math.abs(back.along - 500) < 0.5, String(back.along));
  });

  test('driving the recorded leg: the line starts at the vehicle and never moves back', () => {
    const progress = new LegProgress();
    let last = 0;
    for (let d = 0; d <= 1200; d += 15) {
      const { point } = pointAtDistAlong(leg, d);
      const clip = progress.clip(leg, 0, point[0] + 3 * M_LAT, point[1]);
      assert.ok(clip.length >= 2);
      assert.ok(progress.along >= last);
      assert.ok(Math.abs(progress.along - d) < 8, `at ${d}: ${progress.along}`);
      assert.ok(getDistanceMeters(clip[0][0], clip[0][1], point[0], point[1]) < 8);
      last = progress.along;
    }
    // A fix 20 m behind the progress does not pull the line back.
    const before = progress.along;
    const behind = pointAtDistAlong(leg, before - 20).point;
    const clip = progress.clip(leg, 0, behind[0], behind[1]);
    assert.ok(progress.along >= before && progress.along < before + 5, String(progress.along - before));
    assert.deepEqual(clip[0], pointAtDistAlong(leg, progress.along).point);
    // The end of the leg leaves nothing to draw.
    const end = leg.at(-1);
    progress.along = 1e9;
    assert.equal(progress.clip(leg, 0, end[0], end[1]), null);
  });

  // A dead end without a turning place: out 300 m north, back on a branch 8 m to the east.
  const dead = [];
  for (let m = 0; m <= 300; m += 50) dead.push([52 + m * M_LAT, 13]);
  const kx = 1 / (111000 * Math.cos(52 * Math.PI / 180));
  for (let m = 300; m >= 0; m -= 50) dead.push([52 + m * M_LAT, 13 + 8 * kx]);

  test('a leg that runs back beside itself: the line stays on the outbound branch', () => {
    const progress = new LegProgress();
    for (let m = 0; m <= 250; m += 10) {
      // Drifting 6 m east: nearer the return branch (2 m) than the outbound one (6 m).
      const clip = progress.clip(dead, 0, 52 + m * M_LAT, 13 + 6 * kx);
      assert.ok(progress.along < 301, `at ${m}: ${progress.along}`);
      assert.ok(Math.abs(clip[0][1] - 13) < 1e-9, `at ${m} the line starts on the return branch`);
    }
    // Near tie when seeding: the earlier branch wins.
    const seeded = snapLegForward(52 + 100 * M_LAT, 13 + 7 * kx, dead);
    assert.ok(Math.abs(seeded.along - 100) < 1, String(seeded.along));
    // Inside a window that holds only the return branch, the return branch it is.
    const back = snapLegForward(52 + 100 * M_LAT, 13 + 7 * kx, dead, 350, 600);
    assert.ok(Math.abs(back.along - 508) < 1, String(back.along));
  });

  test('reset, a new leg and the advance from a stop', () => {
    const progress = new LegProgress();
    progress.clip(dead, 0, 52 + 200 * M_LAT, 13);
    assert.ok(Math.abs(progress.along - 200) < 1);
    // Another leg index seeds again from the position.
    progress.clip(dead, 1, 52 + 50 * M_LAT, 13);
    assert.ok(Math.abs(progress.along - 50) < 1);
    progress.reset();
    assert.equal(progress.dirty, true);

    // Leaving a stop: from the vehicle to where it joins the leg past its first 40 m.
    progress.advancingFromStop = true;
    const merge = findLegMergeTarget(52 + 10 * M_LAT, 13 + 20 * kx, dead);
    assert.ok(merge.along >= 40);
    const clip = progress.clip(dead, 0, 52 + 10 * M_LAT, 13 + 20 * kx);
    assert.deepEqual(clip[0], [52 + 10 * M_LAT, 13 + 20 * kx]);
    assert.deepEqual(clip[1], [merge.lat, merge.lon]);
    assert.equal(findLegMergeTarget(52, 13, [[52, 13]]), null);
  });
});
