// A dense street in headless Chromium with the default arrival rule: houses 20 to 40 m apart on a
// real street of the demo region, a truck that first drives the whole street past them and halts
// beside one, then serves them house by house, with a noisy receiver. The driver only presses
// Next as the truck pulls away from each house, without looking; at two houses the driver says
// "Not here" instead (the button, then a held Next). The server ends with one pickup row per
// house served, each at the house the truck stood at, and none for the two.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  GL_ARGS, advance, demoIdentity, holdClock, launchChromium, openDriverRun, publishHouses, settle, startCollectionServer, syncAndGo,
} from './lib/collection-run.mjs';
import { STREETS, buildStreetScenario } from '../../bench/lib/street-scenarios.mjs';
import { pressKey, popupState } from './lib/driver-keys.mjs';

const ROUTE = 31;
const HOUSES = 8;
const NOT_HERE_BY_BUTTON = 2; // house indexes
const NOT_HERE_BY_KEYPAD = 5;

// Held for `ms` of the page's clock: the keypad reads a hold from the key events' own times, which
// follow that clock.
async function holdKey(page, key, ms) {
  const cdp = await page.context().newCDPSession(page);
  const code = { F14: 125 }[key];
  await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code });
  await advance(page, ms);
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code });
  await cdp.detach();
}

describe('a dense street with the stop-aware arrival rule', () => {
  let run;
  let browser;

  before(async () => {
    run = await startCollectionServer();
    browser = await launchChromium({ args: GL_ARGS });
  });
  after(async () => {
    await browser?.close();
    await run?.stop();
  });

  test('Next at each house gives one row per house at that house; Not here gives none', async () => {
    const identity = await demoIdentity(run.team.client);
    const { data } = await run.team.client.from('map_published_waypoints').select('lat,lon').eq('is_home', true).limit(1);
    const depot = data[0];
    const scenario = await buildStreetScenario(run.server.origin, STREETS.find((s) => s.name === 'plage-marquet'), { home: depot, maxHouses: HOUSES });
    const { stops } = await publishHouses(run.team.client, ROUTE, scenario.houses);
    const idOf = new Map(scenario.houses.map((h, i) => [h.key, String(stops[i].id)]));
    const keyOf = new Map([...idOf].map(([k, id]) => [id, k]));
    // The drive up to the truck pulling away from the last house.
    const lastStand = scenario.fixes.findLastIndex((f) => f.stop);
    const fixes = scenario.fixes.slice(0, lastStand + 1);
    const dismissed = [scenario.houses[NOT_HERE_BY_BUTTON].key, scenario.houses[NOT_HERE_BY_KEYPAD].key];

    const { page, errors, context } = await openDriverRun(browser, run, {
      routeNumber: ROUTE, identity, startMs: Date.parse(fixes[0].t) - 60000, at: depot,
    });
    await syncAndGo(page);
    await holdClock(page);

    const pressedAt = []; // the house the truck stood at when Next went
    const popupsDuringDriveBy = [];
    const popupAfterNotHere = [];
    let notHereDone = new Set();
    for (let i = 0; i < fixes.length; i += 1) {
      const fix = fixes[i];
      await context.setGeolocation({ latitude: fix.lat, longitude: fix.lon, accuracy: fix.accuracy });
      await advance(page, 1000);
      const popup = await popupState(page);
      const firstStand = fixes.findIndex((f) => f.stop);
      if (popup?.purpose === 'pickup' && i < firstStand) popupsDuringDriveBy.push(keyOf.get(popup.stopId));
      if (popup?.purpose === 'pickup' && dismissed.includes(fix.stop)) {
        if (notHereDone.has(fix.stop)) {
          popupAfterNotHere.push(fix.stop);
        } else {
          notHereDone.add(fix.stop);
          if (fix.stop === dismissed[0]) await page.click('#arrival-popup [data-role="not-here"]');
          else await holdKey(page, 'F14', 1200);
          assert.equal(await popupState(page), null, `Not here at ${fix.stop} closes the popup`);
          continue;
        }
      }
      const leaving = fix.stop && fixes[i + 1]?.stop !== fix.stop;
      if (leaving && !dismissed.includes(fix.stop) && popup?.purpose === 'pickup') {
        pressedAt.push(fix.stop);
        await pressKey(page, 'F14');
        await settle(page, (id) => document.getElementById('arrival-popup')?.dataset.stopId !== id, popup.stopId);
      }
    }

    assert.deepEqual(popupsDuringDriveBy, [], 'driving past the houses, and halting beside one, opens no popup');
    assert.deepEqual([...notHereDone].sort(), [...dismissed].sort(), 'both dismissed houses had their popup');
    assert.deepEqual(popupAfterNotHere, [], 'a dismissed house stays quiet while the truck stands there');
    const served = scenario.houses.map((h) => h.key).filter((k) => !dismissed.includes(k));
    assert.deepEqual(pressedAt, served, 'a popup was open at every other house as the truck pulled away');

    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    const rows = async () => (await run.team.client.from('map_waypoint_pickup_events')
      .select('published_waypoint_id,recorded_at').eq('route_number', ROUTE).order('recorded_at')).data;
    for (let i = 0; i < 100 && (await rows()).length < served.length; i += 1) await new Promise((r) => setTimeout(r, 100));
    const stored = (await rows()).map((r) => keyOf.get(String(r.published_waypoint_id)));
    assert.deepEqual(stored, served, 'one row per house, in the order served, each at the house the truck stood at');
    assert.deepEqual(errors, []);
  });
});
