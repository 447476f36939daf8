import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { checkOffRoute, createRerouteState } from '../../web/shared/off-route.js';
import { bearingAlongSnappedRoute } from '../../web/shared/route-geometry.js';

const berlin = JSON.parse(fs.readFileSync(new URL('../fixtures/osrm/berlin-three-stops-geojson.json', import.meta.url)));
const line = berlin.routes[0].geometry.coordinates;
const M_LAT = 1 / 111000;
const M_LON = M_LAT / Math.cos(52.52 * Math.PI / 180);

// A point on the recorded line (vertex i) moved `north` metres, with the line's own direction there.
function near(i, north = 0) {
  const [lon, lat] = line[i];
  return { lat: lat + north * M_LAT, lon, along: bearingAlongSnappedRoute(lat, lon, line) };
}

describe('off-route and wrong-way decisions', () => {
  test('leaving the line by 85 m reroutes once per 10 s; the message names the reason', () => {
    const state = createRerouteState();
    const p = near(60, 85);
    const at = (now, opts) => checkOffRoute(state, { ...p, heading: null, speed: 10, now }, line, opts);
    const first = at(100000);
    assert.equal(first.action, 'off-route');
    assert.match(first.message, /^Off route by 8\dm - re-routing from current position$/);
    assert.equal(first.bearing, null);
    assert.equal(at(105000).action, 'none');
    const third = at(111001, { localRerouteActive: true });
    assert.equal(third.action, 'off-route');
    assert.match(third.message, /^Off local reroute by/);
    // 75 m away is still on the route.
    assert.equal(checkOffRoute(createRerouteState(), { ...near(60, 75), heading: null, speed: 10, now: 1000 }, line).action, 'none');
  });

  test('wrong way: five fixes reroute, four then a right one do not, slow or far ones reset', () => {
    const p = near(40);
    const back = (p.along + 180) % 360;
    const run = (fixes, state = createRerouteState(50000)) => {
      const actions = fixes.map(([heading, speed, east = 0], k) => checkOffRoute(
        state, { ...p, lon: p.lon + east * M_LON, heading, speed, now: 50000 + k * 1000 }, line).action);
      return { actions, state };
    };
    const five = run(Array(5).fill([back, 10]));
    assert.deepEqual(five.actions, ['none', 'none', 'none', 'none', 'wrong-way']);
    assert.equal(five.state.wrongWayCount, 0);
    assert.deepEqual(run([...Array(4).fill([back, 10]), [p.along, 10], ...Array(4).fill([back, 10])]).actions,
      Array(9).fill('none'));
    assert.deepEqual(run(Array(8).fill([back, 1])).actions, Array(8).fill('none'));
    assert.deepEqual(run([...Array(4).fill([back, 10]), [null, 10], ...Array(4).fill([back, 10])]).actions,
      Array(9).fill('none'));
    // 65 m from the line (the road runs north here) the heading is not compared (and it is not off route either).
    assert.deepEqual(run([...Array(4).fill([back, 10]), [back, 10, 65], ...Array(4).fill([back, 10])]).actions,
      Array(9).fill('none'));
    // 100 degrees off is not the wrong way.
    assert.deepEqual(run(Array(6).fill([(p.along + 100) % 360, 10])).actions, Array(6).fill('none'));
  });

  test('wrong way: the heading goes with the reroute, then a 30 s cool-down', () => {
    const state = createRerouteState(200000);
    const p = near(40);
    const back = (p.along + 180) % 360;
    const seen = [];
    for (let k = 0; k < 40; k += 1) {
      const r = checkOffRoute(state, { ...p, heading: back, speed: 10, now: 200000 + k * 1000 }, line);
      if (r.action === 'wrong-way') seen.push({ k, r });
    }
    assert.deepEqual(seen.map((s) => s.k), [4, 35]);
    assert.equal(seen[0].r.bearing, back);
    assert.match(seen[0].r.message, /^Wrong-way detected \(delta=1[78]\d deg\) - rerouting from heading \d+$/);
  });

  test('the 30 s refresh, and a re-plan every 10 s when no line is held', () => {
    const state = createRerouteState(10000);
    const p = near(10);
    const fix = (now) => ({ ...p, heading: null, speed: 5, now });
    assert.equal(checkOffRoute(state, fix(40001), line).action, "refresh");
    assert.equal(checkOffRoute(state, fix(69000), line).action, 'none');
    assert.equal(checkOffRoute(state, fix(70002), line).action, 'refresh');

    const none = createRerouteState();
    assert.deepEqual([20000, 25000, 30001, 31000].map((now) => checkOffRoute(none, fix(now), null).action),
      ['replan', 'none', 'replan', 'none']);
    assert.equal(checkOffRoute(none, fix(50000), [[13, 52]]).action, 'replan');
  });
});
