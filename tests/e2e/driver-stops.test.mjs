// A whole collection run in headless Chromium against tovrik-server: real Monaco stops of the demo
// team, a GPS trace driven along the road route from the server's routing API (geolocation
// emulation, the page clock moved with the trace), stops visited out of configured order and
// confirmed on the keypad, a reload mid-run, the first pickup's answer lost, and the run completed
// back home. The server ends with exactly one pickup row per stop.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  GL_ARGS, advance, demoIdentity, launchChromium, openDriverRun, publishCompactRoute, roadRoute, startCollectionServer,
} from './lib/collection-run.mjs';
import { buildCollectionTrace } from '../../bench/lib/collection-trace.mjs';
import { pressKey, popupState } from './lib/driver-keys.mjs';

const ROUTE = 9;
const START_MS = Date.parse('2026-03-02T07:00:00.000Z');
// Visit order over the configured stops: pairs swapped, so the run is out of order.
const VISIT = [0, 2, 1, 3, 5, 4, 6, 7];
const RELOAD_AFTER = 4; // serviced stops before the reload
// A fix every 3 s at up to 14 m/s keeps the run short; the circles here are 100 m and more.
const TRACE = { intervalS: 3, cruiseMps: 14, dwellS: 9 };

async function settle(page, predicate, arg, { ms = 250, tries = 240 } = {}) {
  for (let i = 0; i < tries; i += 1) {
    if (await page.evaluate(predicate, arg)) return;
    await advance(page, ms);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`page never reached: ${predicate}`);
}

// A route not yet on the device is synced first with the gate's SYNC.
async function pressGo(page) {
  await settle(page, () => document.documentElement.dataset.syncStatus && document.querySelector('#arrival-popup [data-action="go"], #arrival-popup [data-action="sync"]'));
  await page.evaluate(() => document.querySelector('#arrival-popup [data-action="sync"]')?.click());
  await settle(page, () => document.querySelector('#arrival-popup [data-action="go"]') !== null);
  await page.click('#arrival-popup [data-action="go"]');
  await settle(page, () => !document.getElementById('arrival-popup'));
}

describe('a collection run in the driver app', () => {
  let run;
  let browser;
  let stops;
  let home;
  let identity;

  before(async () => {
    run = await startCollectionServer();
    browser = await launchChromium({ args: GL_ARGS });
    ({ home, stops } = await publishCompactRoute(run.team.client, ROUTE));
    identity = await demoIdentity(run.team.client);
  });
  after(async () => {
    await browser?.close();
    await run?.stop();
  });

  test('every stop arrives once, the keypad confirms, a reload resumes, home completes; one row per stop', async () => {
    const visits = VISIT.map((i) => stops[i]);
    const route = await roadRoute(run.server, [home, ...visits, home]);
    const fixes = buildCollectionTrace(route, [...visits.map((s) => s.id), null], { startMs: START_MS, ...TRACE });

    // The geofence rule: this run's trace is sparse (a fix every 3 s); the stop-aware rule is the replay's and the dense run's.
    let { page, errors, context } = await openDriverRun(browser, run, {
      routeNumber: ROUTE, identity, startMs: START_MS, at: home, storage: { tovrik_arrival_rule: 'geofence' },
    });
    // The first pickup reaches the server but its answer is lost: the page must send it again.
    let lost = null;
    await context.route('**/rest/v1/map_waypoint_pickup_events**', async (route) => {
      if (lost === null && route.request().method() === 'POST') {
        lost = JSON.parse(route.request().postData())[0];
        await route.fetch();
        await route.abort('connectionreset');
        return;
      }
      await route.continue();
    });
    await pressGo(page);

    const arrivals = [];
    let reloaded = false;
    let completed = false;
    for (const fix of fixes) {
      await context.setGeolocation({ latitude: fix.lat, longitude: fix.lon, accuracy: fix.accuracy });
      await advance(page, TRACE.intervalS * 1000);
      const popup = await popupState(page);
      if (popup?.purpose === 'pickup') {
        arrivals.push(popup.stopId);
        await pressKey(page, 'F14'); // Next: a regular pickup with no extras
        await settle(page, () => document.getElementById('arrival-popup')?.dataset.purpose !== 'pickup');
      } else if (popup?.purpose === 'route-complete') {
        await page.click('#arrival-popup [data-action="done"]');
        completed = await page.evaluate(() => new Promise((resolve) => {
          if (!window.__tovrikRouteActive) resolve(true);
          window.addEventListener('tovrik-route-completed', () => resolve(true), { once: true });
        }));
        break;
      }
      if (!reloaded && arrivals.length === RELOAD_AFTER) {
        reloaded = true;
        const before = await page.evaluate(() => JSON.parse(localStorage.getItem('tovrik_progress')));
        await page.reload();
        await settle(page, () => document.documentElement.dataset.routeLoad === 'loaded');
        await pressGo(page);
        const list = await page.$$eval('#waypoint-list .stop-row.completed', (rows) => rows.map((r) => r.dataset.id));
        assert.deepEqual(list.sort(), [...before.servicedStopIds].sort(), 'the reload resumes with the same serviced set');
      }
    }

    assert.ok(lost, 'the first pickup write was cut off');
    assert.equal(completed, true, 'back home completes the run');
    // Where arrival fires on a sparse route is the replay tool's to measure; here every stop arrives once.
    assert.deepEqual([...arrivals].sort(), stops.map((s) => s.id).sort(), 'every stop arrived exactly once');
    assert.deepEqual(await page.evaluate(() => localStorage.getItem('tovrik_progress')), null, 'progress cleared');

    // The cut-off pickup is sent again from the outbox.
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    const rows = async () => (await run.team.client.from('map_waypoint_pickup_events')
      .select('published_waypoint_id,client_event_id,pickup_outcome,extra_cans,session_id').eq('route_number', ROUTE)).data;
    for (let i = 0; i < 100 && (await rows()).length < stops.length; i += 1) await new Promise((r) => setTimeout(r, 100));
    const stored = await rows();
    assert.equal(stored.length, stops.length, 'one row per stop, the retried one included once');
    assert.deepEqual(stored.map((r) => r.published_waypoint_id).sort(), stops.map((s) => s.id).sort());
    assert.equal(new Set(stored.map((r) => r.client_event_id)).size, stops.length);
    assert.ok(stored.every((r) => r.pickup_outcome === 'collected' && r.extra_cans === 0));
    assert.ok(stored.some((r) => r.client_event_id === lost.client_event_id));
    assert.deepEqual(errors, []);
  });
});
