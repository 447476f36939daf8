// The driver app's road route in headless Chromium against tovrik-server (the Monaco region's
// routing API) behind a loopback OSRM stand-in: turn instructions, the spoken prompts (captured
// from the page's speech calls), leaving the line and driving it the wrong way, and the offline
// fallbacks. Needs build/tovrik-server and build/regions/monaco.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { signInTeam, storeTeamSession } from './lib/team-data.mjs';
import { seedMonacoLoop } from './lib/monaco-loop.mjs';
import { startOsrmStandIn } from './lib/osrm-standin.mjs';
import { startMapServices } from './lib/map-services.mjs';
import { syncThenGo } from './lib/driver-gate.mjs';
import { bearingAlongSnappedRoute, snapToRoute } from '../../web/shared/route-geometry.js';
import { pointAtDistAlong } from '../../web/shared/leg-progress.js';
import { legPointLists } from '../../web/shared/route-segments.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const region = path.join(repoRoot, 'build', 'regions', 'monaco');
const TEAM = { login: 'harbour', name: 'Harbour Crew', password: 'harbour route pass' };
const QUERY = 'overview=full&geometries=geojson&steps=true&annotations=true&continue_straight=true';
const FIX_GAP_MS = 1050; // the page accepts one fix a second
const SLOW_MS = 120000; // a loaded machine takes its time to compile the map library
const SCREENSHOTS = process.env.TOVRIK_SCREENSHOTS; // a folder to keep screenshots in

// Replaces the platform's speech synthesis with a recorder, before any page script runs.
function captureSpeech() {
  window.__speech = [];
  const synth = {
    getVoices: () => [{ name: 'Test Voice', lang: 'en-US', localService: true, default: true }],
    speak: (u) => window.__speech.push({ text: u.text, rate: u.rate, pitch: u.pitch, voice: u.voice?.name ?? null }),
    cancel: () => {},
    addEventListener: () => {},
    removeEventListener: () => {},
  };
  Object.defineProperty(window, 'speechSynthesis', { value: synth, configurable: true });
  window.SpeechSynthesisUtterance = class { constructor(text) { this.text = text; } };
  // Route requests with the page's own clock.
  window.__routeFetches = [];
  const platformFetch = window.fetch;
  window.fetch = function (input, init) {
    const url = String(input?.url ?? input);
    if (url.includes('/route/v1/')) window.__routeFetches.push({ url, at: Date.now() });
    return platformFetch.call(this, input, init);
  };
}

describe('driver app: road route, directions, voice and re-routing', { skip: !fs.existsSync(path.join(region, 'region.json')) && 'no build/regions/monaco' }, () => {
  let server;
  let osrm;
  let services;
  let browser;
  let signed;
  let full; // the route's stored response: one leg per display-list entry
  let legs;

  before(async () => {
    osrm = await startOsrmStandIn();
    services = await startMapServices();
    server = await startServer({ args: ['--region', region], env: { ...services.env, TOVRIK_OSRM_URL: osrm.origin } });
    osrm.forwardTo(`${server.origin}/osrm`);
    await addTeam(server.dataDir, TEAM);
    signed = await signInTeam(server, TEAM);

    full = await seedMonacoLoop(server, signed.client);
    legs = legPointLists(full);
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await osrm?.close();
    await services?.close();
  });

  // A started run of route 1 with speech captured; only loopback addresses are reachable.
  // One context for every run, so the map library is compiled once.
  let shared;
  async function startRun({ voice = false } = {}) {
    if (!shared) {
      shared = await openPage(browser);
      await shared.context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
      await shared.context.addInitScript(captureSpeech);
      await storeTeamSession(shared.page, server.origin, signed);
      await shared.context.clock.install(); // one clock for the context's pages
    }
    await shared.context.clock.resume();
    const page = await shared.context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    const context = { close: () => page.close() };
    await page.goto(`${server.origin}/tovrik-config.json`);
    await page.evaluate((on) => localStorage.setItem('tovrik_voice', on ? '1' : '0'), voice);
    await page.goto(`${server.origin}/apps/tovrik/webapp/?route=1`, { timeout: SLOW_MS });
    await syncThenGo(page, { timeout: SLOW_MS }); // the first run syncs the route; later runs find it on the device
    await page.click('[data-action="go"]', { timeout: SLOW_MS });
    await page.waitForFunction(() => document.getElementById('route-info').textContent.includes('mi'), null, { timeout: SLOW_MS });
    // From here the page's time moves only with the fixes.
    for (let ahead = 2000; ; ahead *= 2) {
      try {
        await page.clock.pauseAt(await page.evaluate((ms) => Date.now() + ms, ahead));
        break;
      } catch (err) {
        if (!/to the past/.test(err.message) || ahead > 60000) throw err;
      }
    }
    return { context, page, errors };
  }

  async function feed(page, { lat, lon, heading = null, speed = null }) {
    await page.clock.fastForward(FIX_GAP_MS);
    await page.evaluate(async (f) => {
      const intake = await import('/apps/tovrik/webapp/gps/position-intake.js');
      intake.handleGpsPosition({ coords: { latitude: f.lat, longitude: f.lon, accuracy: 5, heading: f.heading, speed: f.speed }, timestamp: Date.now() });
    }, { lat, lon, heading, speed });
  }
  const routeFetches = (page) => page.evaluate(() => window.__routeFetches);

  // A point `metres` along leg `leg` of the stored route, with the road's direction there.
  function onLeg(leg, metres) {
    const [lat, lon] = pointAtDistAlong(legs[leg], metres).point;
    return { lat, lon, along: bearingAlongSnappedRoute(lat, lon, full.geometry.coordinates) };
  }

  // Taken at the end of a test: the page's time runs again so the map draws its frames.
  const shot = async (page, name) => {
    if (!SCREENSHOTS) return;
    await page.clock.resume();
    await new Promise((r) => setTimeout(r, 2000));
    await page.screenshot({ path: path.join(SCREENSHOTS, `${name}.png`) });
  };
  const texts = (page) => page.evaluate(() => Object.fromEntries(
    ['directions-icon', 'directions-text', 'directions-then', 'directions-eta', 'directions-nextstop', 'route-info', 'voice-toggle']
      .map((id) => [id, document.getElementById(id).textContent])));

  test('the stored route: directions from the truck, no request, the voice button', async () => {
    const before = osrm.routeRequests().length;
    const { context, page, errors } = await startRun();
    const p = onLeg(0, 1000); // on Boulevard Rainier III, two nameless slight lefts ahead
    await feed(page, { ...p, heading: p.along, speed: 8 });
    const t = await texts(page);
    assert.equal(t['directions-icon'], '↖');
    assert.match(t['directions-text'], /^In [\d.]+ (ft|mi), Slight left onto the road$/);
    assert.match(t['directions-then'], /^Then ↖ slight left onto the road in \d+ ft$/);
    assert.match(t['directions-eta'], /^ETA \d+m$/);
    assert.match(t['directions-nextstop'], /^Next: Roqueville • [\d.]+ (mi|ft)$/);
    assert.match(t['route-info'], /^\d+\.\d mi • ~\d+ min( remaining)?$/);
    assert.equal(t['voice-toggle'], 'MUTE');
    // The solid line starts at the truck.
    const first = await page.evaluate(async () => {
      const { readRouteLine } = await import('/apps/tovrik/webapp/map/driven-map.js');
      return (await readRouteLine('route-current'))[0];
    });
    assert.ok(Math.abs(first[0] - p.lon) < 2e-5 && Math.abs(first[1] - p.lat) < 2e-5, JSON.stringify(first));
    await shot(page, 'driver-directions');
    assert.equal(osrm.routeRequests().length, before, 'the stored full-structure response needs no request');

    await page.click('#voice-toggle');
    assert.equal(await page.textContent('#voice-toggle'), 'VOICE');
    assert.equal(await page.evaluate(() => localStorage.getItem('tovrik_voice')), '1');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('voice: each prompt once, in order', async () => {
    const { context, page, errors } = await startRun({ voice: true });
    for (let m = 780; m <= 1330; m += 12) {
      const p = onLeg(0, m);
      await feed(page, { ...p, heading: p.along, speed: 10 });
    }
    const spoken = await page.evaluate(() => window.__speech);
    const said = spoken.map((s) => s.text);
    // Each manoeuvre once: the first only by its approach prompt, every later one at once when
    // the one before is passed, then by its approach prompt (none closer than 12 m: the right
    // turn 11 m ahead). Two nameless slight lefts follow each other, so their texts repeat.
    assert.deepEqual(said, [
      'In a quarter mile, Continue on Avenue Prince Pierre',
      'Turn right onto Boulevard Rainier III',
      'Slight left onto the road',
      'In a quarter mile, Slight left onto the road',
      'Slight left onto the road',
      'In a quarter mile, Slight left onto the road',
      'Slight right onto the road',
    ]);
    assert.ok(spoken.every((s) => s.rate === 0.97 && s.pitch === 1 && s.voice === 'Test Voice'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('leaving the line by 100 m reroutes once, and not again within 10 s', async () => {
    const { context, page, errors } = await startRun();
    const on = onLeg(0, 1000);
    await feed(page, { ...on, heading: on.along, speed: 8 });
    // 100 m to one side of the line; the stand-in keeps answering with the recorded loop, so the
    // truck stays off the line it is given.
    const off = [0, 90, 180, 270].map((b) => {
      const rad = ((on.along + b) * Math.PI) / 180;
      const lat = on.lat + (100 * Math.cos(rad)) / 111000;
      const lon = on.lon + (100 * Math.sin(rad)) / (111000 * Math.cos((on.lat * Math.PI) / 180));
      return { lat, lon, d: snapToRoute(lat, lon, full.geometry.coordinates).distFromRoute };
    }).find((c) => c.d > 90 && c.d < 110);
    assert.ok(off, 'a point 100 m off the line');
    osrm.answerWith({ code: 'Ok', routes: [full], waypoints: [] });
    const before = osrm.routeRequests().length;
    const leftAt = await page.evaluate(() => Date.now());
    for (let i = 0; i < 13; i += 1) await feed(page, { lat: off.lat, lon: off.lon, heading: 45, speed: 6 });
    await page.waitForFunction(() => window.__routeFetches.length >= 2, null, { timeout: SLOW_MS });
    const fetched = (await routeFetches(page)).map((f) => f.at - leftAt);
    // The first off-route fix reroutes at once, the next one only 10 s later.
    assert.equal(fetched.length, 2, JSON.stringify(fetched));
    assert.ok(fetched[0] < 2 * FIX_GAP_MS && fetched[1] - fetched[0] > 10000 && fetched[1] - fetched[0] < 12000, JSON.stringify(fetched));
    const requests = osrm.routeRequests().slice(before);
    assert.equal(requests.length, 2);
    // From the truck through the unserviced stops and home, with its heading's cone.
    assert.equal(requests[0].path.split(';').length, 5);
    assert.equal(requests[0].query.bearings, '45,30;;;;');
    assert.ok(requests[0].raw.endsWith(`?${QUERY}&bearings=45%2C30%3B%3B%3B%3B`), requests[0].raw);
    assert.match(await page.textContent('#route-info'), /remaining$/);
    await shot(page, 'driver-off-route');
    assert.deepEqual(errors, []);
    await context.close();
    osrm.forwardTo(`${server.origin}/osrm`);
  });

  test('driving the line the wrong way: four fixes do not reroute, five do, with the heading', async () => {
    const { context, page, errors } = await startRun();
    const start = onLeg(0, 1000);
    await feed(page, { ...start, heading: start.along, speed: 10 });
    const before = (await routeFetches(page)).length;
    const wrong = (m) => {
      const p = onLeg(0, m);
      return { lat: p.lat, lon: p.lon, heading: (p.along + 180) % 360, speed: 10 };
    };
    for (const m of [1100, 1090, 1080, 1070]) await feed(page, wrong(m));
    const right = onLeg(0, 1070);
    await feed(page, { ...right, heading: right.along, speed: 10 });
    for (const m of [1060, 1050, 1040, 1030]) await feed(page, wrong(m));
    assert.equal((await routeFetches(page)).length, before, 'no reroute after four');
    const fifth = wrong(1020);
    await feed(page, fifth);
    await page.waitForFunction(() => /remaining$/.test(document.getElementById('route-info').textContent), null, { timeout: SLOW_MS });
    const requests = (await routeFetches(page)).slice(before);
    assert.equal(requests.length, 1);
    assert.equal(new URL(requests[0].url).searchParams.get('bearings'), `${Math.round(fifth.heading)},30;;;;`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('no network: the stored copy from the truck when on it, else a straight line', async () => {
    const { context, page, errors } = await startRun();
    osrm.goDown();
    try {
      const p = onLeg(0, 700);
      await feed(page, { ...p, heading: p.along, speed: 8 });
      // Off the line and offline: the reroute's request fails, the session copy still leads to the
      // first stop, so the page keeps navigating by it.
      const far = { lat: p.lat + 0.0015, lon: p.lon, heading: 0, speed: 8 };
      await feed(page, far);
      await page.waitForFunction(() => document.getElementById('directions-text').textContent.startsWith('In '), null, { timeout: SLOW_MS });
      const drawn = await page.evaluate(async () => {
        const { readRouteLine } = await import('/apps/tovrik/webapp/map/driven-map.js');
        const coords = async (id) => (await readRouteLine(id)).length;
        return { current: await coords('route-current'), offline: await coords('offline-current') };
      });
      assert.ok(drawn.current >= 2, JSON.stringify(drawn));

      // Without any stored copy the truck gets a straight line to its stop.
      await page.evaluate(async () => {
        const { page: state } = await import('/apps/tovrik/webapp/page/state.js');
        state.cachedRoute = null;
        sessionStorage.removeItem('tovrik_cached_route');
        const { updateRoute } = await import('/apps/tovrik/webapp/directions/update-route.js');
        await updateRoute({ force: true });
      });
      assert.match(await page.textContent('#route-info'), /^Offline — [\d.]+ mi to Roqueville \(straight line\)$/);
      const straight = await page.evaluate(async () => {
        const { readRouteLine } = await import('/apps/tovrik/webapp/map/driven-map.js');
        return readRouteLine('offline-current');
      });
      assert.equal(straight.length, 2);
      await shot(page, 'driver-offline-straight');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      osrm.forwardTo(`${server.origin}/osrm`);
    }
  });
});
