import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { computeDirections } from '../../web/shared/route-directions.js';
import { legPointLists, splitRouteSegments } from '../../web/shared/route-segments.js';
import { pointAtDistAlong } from '../../web/shared/leg-progress.js';
import { TurnVoice, chooseVoice, scoreVoice } from '../../web/shared/turn-voice.js';
import { planOfflineFallback } from '../../web/shared/offline-fallback.js';

const berlin = JSON.parse(fs.readFileSync(new URL('../fixtures/osrm/berlin-three-stops-geojson.json', import.meta.url)));
const route = berlin.routes[0];
const legs = legPointLists(route);
const at = (leg, metres) => pointAtDistAlong(legs[leg], metres).point;

describe('directions on a recorded route', () => {
  test('segments: the current leg solid, later legs dashed without the doubled joint', () => {
    assert.equal(legs[0].length, 57 + 28 + 2);
    const { current, rest } = splitRouteSegments(route, 0);
    assert.equal(current, legs[0]);
    assert.deepEqual(rest, legs[1]);
    assert.deepEqual(splitRouteSegments(route, 1).rest, []);
    // Three legs meeting at the same points: each joint once in the dashed line.
    const three = { legs: [route.legs[0], route.legs[1], { steps: [{ geometry: { coordinates: [route.geometry.coordinates.at(-1), [13.43, 52.52]] } }] }] };
    assert.equal(splitRouteSegments(three, 0).rest.length, legs[1].length + 1);
  });

  test('next manoeuvre, its distance, the then line, remaining and ETA', () => {
    const start = computeDirections(route, 0, ...at(0, 0), null);
    assert.deepEqual([start.icon, start.text, start.stepIndex, start.then], ['↱', 'Turn right onto Torstraße', 1, null]);
    assert.ok(Math.abs(start.metres - 1135.8) < 12, String(start.metres));
    assert.ok(Math.abs(start.remainingM - 1884.8) < 20);
    assert.ok(Math.abs(start.etaS - 251.5) < 3, 'the leg duration scaled when not moving');

    const moving = computeDirections(route, 0, ...at(0, 1000), 10);
    assert.ok(Math.abs(moving.metres - 136) < 12, String(moving.metres));
    assert.ok(Math.abs(moving.etaS - moving.remainingM / 10) < 1e-9);

    // Past the turn, only the arrival is left.
    const last = computeDirections(route, 0, ...at(0, 1500), 10);
    assert.deepEqual([last.icon, last.text, last.stepIndex], ['📍', 'Arrive at Torstraße', 2]);

    // Leg 1 starts with a nameless turn; the then line previews the renamed road after it.
    const leg1 = computeDirections(route, 1, ...at(1, 1000), 8);
    assert.equal(leg1.text, 'Turn left onto the road');
    assert.deepEqual([leg1.then.icon, leg1.then.text], ['↑', 'Continue onto Prenzlauer Allee']);
    assert.ok(Math.abs(leg1.then.metres - 60.5) < 3, String(leg1.then.metres));

    assert.equal(computeDirections(route, 5, ...at(0, 0)), null);
    assert.equal(computeDirections({ legs: [{ steps: [] }] }, 0, 52, 13), null);
  });

  test('voice: driving leg 1 speaks each approach once and each new manoeuvre on passing the last', () => {
    const voice = new TurnVoice();
    const spoken = [];
    for (let m = 0; m <= 2840; m += 20) {
      const d = computeDirections(route, 1, ...at(1, m), 10);
      const say = voice.decide(d.legIndex, d.stepIndex, d.text, d.metres, true);
      if (say) spoken.push(say.speak);
    }
    assert.deepEqual(spoken, [
      'In a quarter mile, Turn left onto the road',
      'Continue onto Prenzlauer Allee',
      'In a quarter mile, Continue onto Prenzlauer Allee',
      'Turn right onto Prenzlauer Berg',
      'In a quarter mile, Turn right onto Prenzlauer Berg',
      'Turn right onto Friedenstraße',
      'In a quarter mile, Turn right onto Friedenstraße',
      'Continue onto Platz der Vereinten Nationen',
      'In a quarter mile, Continue onto Platz der Vereinten Nationen',
      'Continue on Platz der Vereinten Nationen',
      'In a quarter mile, Continue on Platz der Vereinten Nationen',
      'Arrive at Platz der Vereinten Nationen',
      'In a quarter mile, Arrive at Platz der Vereinten Nationen',
    ]);
  });

  test('voice: off says nothing, no prompt closer than 12 m, reset forgets the manoeuvre', () => {
    const voice = new TurnVoice();
    assert.equal(voice.decide(0, 1, 'Turn right onto A', 300, true), null, 'the first manoeuvre is only approached');
    assert.equal(voice.decide(0, 1, 'Turn right onto A', 500, true), null);
    assert.deepEqual(voice.decide(0, 1, 'Turn right onto A', 300, true), { cancel: true, speak: 'In a quarter mile, Turn right onto A' });
    assert.equal(voice.decide(0, 1, 'Turn right onto A', 200, true), null);
    assert.equal(voice.decide(0, 2, 'Turn left onto B', 11, false), null);
    assert.equal(voice.decide(0, 2, 'Turn left onto B', 11, true), null);
    assert.equal(voice.decide(0, 2, '', 100, true), null);
    assert.equal(voice.decide(0, -1, 'x', 100, true), null);
    voice.reset();
    assert.equal(voice.decide(0, 3, 'Turn left onto C', 300, true), null);
  });

  test('voice choice: saved name, best score, first English, first', () => {
    const v = (name, lang, localService = false) => ({ name, lang, localService });
    const voices = [
      v('Thomas', 'fr-FR', true), v('Fred (compact)', 'en-US', true), v('Google US English', 'en-US'),
      v('Samantha', 'en-US', true), v('Microsoft Aria Online (Natural)', 'en-US'), v('Ava (Premium)', 'en-US'),
    ];
    assert.equal(chooseVoice(voices, 'Thomas').name, 'Thomas');
    assert.equal(chooseVoice(voices, 'Nobody').name, 'Ava (Premium)');
    assert.equal(chooseVoice(voices.slice(0, 5)).name, 'Samantha');
    assert.deepEqual(voices.map(scoreVoice), [null, -55, 40, 73, 35, 150]);
    assert.equal(chooseVoice([v('Anna', 'de-DE'), v('Marie', 'fr-FR')]).name, 'Anna');
    assert.equal(chooseVoice([]), null);
  });
});

describe('offline fallback drawing', () => {
  const coords = route.geometry.coordinates;
  const target = { lat: 52.529407, lon: 13.397634 }; // the first stop

  test('on the stored line: from the vehicle to the target solid, the rest dashed', () => {
    const here = at(0, 300);
    const plan = planOfflineFallback(here, target, coords);
    assert.equal(plan.fromCopy, true);
    assert.ok(Math.abs(plan.current[0][0] - here[0]) < 1e-6);
    const joint = plan.current.at(-1);
    assert.deepEqual(plan.remainder[0], joint);
    assert.deepEqual(plan.remainder.at(-1), [coords.at(-1)[1], coords.at(-1)[0]]);
    assert.ok(Math.abs(joint[0] - target.lat) < 0.0005 && Math.abs(joint[1] - target.lon) < 0.0005, JSON.stringify(joint));
  });

  test('beyond 200 m of the stored line, or without one: a straight line to the target', () => {
    const far = [52.50, 13.39];
    for (const copy of [coords, null, [[13, 52]]]) {
      const plan = planOfflineFallback(far, target, copy);
      assert.equal(plan.fromCopy, false);
      assert.deepEqual(plan.current, [far, [target.lat, target.lon]]);
      assert.ok(Math.abs(plan.straightM - 3313) < 5, String(plan.straightM));
    }
    // A target already behind the vehicle: the solid line runs to the end of the stored line.
    const past = planOfflineFallback(at(1, 500), target, coords);
    assert.deepEqual(past.current.at(-1), [coords.at(-1)[1], coords.at(-1)[0]]);
    assert.deepEqual(past.remainder, []);
  });
});
