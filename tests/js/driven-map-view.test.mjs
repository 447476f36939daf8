import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bearingDelta,
  easeBearing,
  followPadding,
  gpsStatusText,
  headingText,
  nextBearing,
  speedText,
  stopProgressText,
  weatherRequestUrl,
  weatherText,
} from '../../web/shared/driven-map-view.js';

test('follow framing puts the truck 74 % down the window', () => {
  assert.deepEqual(followPadding(900), { top: 528, bottom: 96, left: 0, right: 0 });
  const p900 = followPadding(900);
  assert.equal(p900.top + (900 - p900.top - p900.bottom) / 2, 666);
  assert.deepEqual(followPadding(500), { top: 276, bottom: 64, left: 0, right: 0 });
  assert.equal(followPadding(100).top, 0);
});

test('the bearing turns the shorter way round', () => {
  assert.equal(bearingDelta(350, 10), 20);
  assert.equal(bearingDelta(10, 350), -20);
  assert.equal(bearingDelta(0, 180), 180);
  assert.equal(easeBearing(350, 10), 353);
  assert.equal(easeBearing(-720, 100), -720 + 15);
});

test('the bearing eases 15 % a frame, lands on the target within half a degree, then stops', () => {
  for (const [current, target, next] of [
    [0, 90, 13.5], [350, 10, 353], [0, 0.4, 0.4], [359.8, 0.2, 360.2], [-170, 190, null], [45, 45, null],
  ]) assert.equal(nextBearing(current, target), next, `${current} -> ${target}`);
  // A 90 degree turn repaints 30-odd frames and then none, where easing down to a hundredth of a
  // degree took 57.
  let bearing = 0;
  let frames = 0;
  for (let next = nextBearing(bearing, 90); next !== null; next = nextBearing(bearing, 90)) {
    bearing = next;
    frames += 1;
  }
  assert.equal(bearing, 90);
  assert.ok(frames <= 34, `${frames} frames`);
});

test('speed, heading and GPS status texts', () => {
  assert.equal(speedText(10), '22 mph');
  assert.equal(speedText(0), '-- mph');
  assert.equal(speedText(null), '-- mph');
  assert.equal(headingText(359.6), '360°');
  assert.equal(headingText(null), '--°');
  const at = 1_000_000;
  assert.equal(gpsStatusText({ lastFixAt: 0, accuracy: 5, now: at }), 'GPS --');
  assert.equal(gpsStatusText({ lastFixAt: at - 3999, accuracy: 25, now: at }), 'GPS OK');
  assert.equal(gpsStatusText({ lastFixAt: at - 4000, accuracy: 5, now: at }), 'GPS Weak');
  assert.equal(gpsStatusText({ lastFixAt: at, accuracy: 26, now: at }), 'GPS Weak');
});

test('stop progress', () => {
  const records = [{ n: 'H' }, { n: 'A' }, { n: 'B' }];
  const label = (r) => r.n;
  assert.equal(stopProgressText({ started: false, records, cursor: 0, label }), 'Stop -- of --');
  assert.equal(stopProgressText({ started: true, records: [], cursor: 0, label }), 'Stop -- of --');
  assert.equal(stopProgressText({ started: true, records, cursor: 0, label }), 'Stop 1 of 3 • A');
  assert.equal(stopProgressText({ started: true, records, cursor: 1, label }), 'Stop 2 of 3 • B');
  assert.equal(stopProgressText({ started: true, records, cursor: 2, label }), 'Stop 3 of 3 • H');
  assert.equal(stopProgressText({ started: true, records, cursor: 0, label: () => '' }), 'Stop 1 of 3 • Stop');
});

test('weather', () => {
  const cases = [
    [{ current: { temperature_2m: 71.6, weathercode: 0 } }, '72°F Clear'],
    [{ current: { temperature_2m: 40, weathercode: 2 } }, '40°F Partly cloudy'],
    [{ current: { temperature_2m: 40, weathercode: 81 } }, '40°F Showers'],
    [{ current: { temperature_2m: 40, weathercode: 7 } }, '40°F Weather'],
    [{}, null],
    [null, null],
  ];
  for (const [answer, expected] of cases) assert.equal(weatherText(answer), expected);
  const url = new URL(weatherRequestUrl('https://api.open-meteo.com/v1/forecast', 43.7, 7.42));
  assert.equal(url.pathname, '/v1/forecast');
  assert.equal(url.searchParams.get('current'), 'temperature_2m,weathercode');
  assert.equal(url.searchParams.get('temperature_unit'), 'fahrenheit');
  assert.equal(new URL(weatherRequestUrl('http://127.0.0.1:9/', 1, 2)).pathname, '/v1/forecast');
});
