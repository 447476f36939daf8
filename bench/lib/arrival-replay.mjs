// Replays a GPS trace through the real driver app in headless Chromium (geolocation emulation,
// the page clock moved with the trace) with a driver who acts as one would in the cab:
// - a pickup popup for the house the truck stands at, or is on its way to next, stays open until
//   the truck pulls away from that house, then Next;
// - a popup for any other house gets "Not here" after a two-second glance (a false popup);
// - a house the truck stood at with no popup is done by hand: its row in the stop list, Yes,
//   ARRIVED, Next (left to the ARRIVED button).
// Fixes carry the truth: `stop` (the house key) while the truck stands at a house.

import { advance, holdClock, openDriverRun, settle, syncAndGo } from '../../tests/e2e/lib/collection-run.mjs';
import { getDistanceMeters } from '../../web/shared/route-geometry.js';
import { pressKey } from '../../tests/e2e/lib/driver-keys.mjs';

const GLANCE_FIXES = 2;

// What the driver does at fix i about a pickup popup for `key` opened at fix `since`:
// 'wait', 'next' or 'not-here'. Without truth in the trace every popup is right.
export function driverAction(truth, key, since, i) {
  if (!truth.truthful) return i - since < GLANCE_FIXES ? 'wait' : 'next';
  if (key === truth.next[i]) return truth.leaves[i] ? 'next' : 'wait';
  return i - since < GLANCE_FIXES ? 'wait' : 'not-here';
}

export const meters = (a, b) => getDistanceMeters(a.lat, a.lon, b.lat, b.lon);

const popupNow = (page) => page.evaluate(() => {
  const popup = document.getElementById('arrival-popup');
  return popup ? { purpose: popup.dataset.purpose, stopId: popup.dataset.stopId ?? null } : null;
});

// The popup for `stopId` is gone (a next one may already be open).
const popupLeft = (page, stopId) => settle(page, (id) => {
  const popup = document.getElementById('arrival-popup');
  return !popup || popup.dataset.purpose !== 'pickup' || popup.dataset.stopId !== id;
}, stopId);

// Truth per fix: the house of the stand the truck is at or heading to, and whether it pulls away next.
export function truthOf(fixes) {
  const next = new Array(fixes.length).fill(null);
  let upcoming = null;
  for (let i = fixes.length - 1; i >= 0; i -= 1) {
    if (fixes[i].stop) upcoming = fixes[i].stop;
    next[i] = upcoming;
  }
  const leaves = fixes.map((f, i) => Boolean(f.stop) && fixes[i + 1]?.stop !== f.stop);
  return { next, leaves, truthful: fixes.some((f) => f.stop) };
}

// houses: [{ key, id, lat, lon, curb? }]; fixes as above. Gives { houses: per-house results,
// popups, falsePopups, byButton, rows (the server's pickup rows), elapsedS }.
export async function replayTrace({ browser, run, routeNumber, identity, houses, fixes, rule, home, onFix = null }) {
  const started = Date.now();
  const byId = new Map(houses.map((h) => [String(h.id), h]));
  const byKey = new Map(houses.map((h) => [h.key, h]));
  const startMs = Date.parse(fixes[0]?.t ?? '2026-03-02T07:00:00Z');
  const { page, errors, context } = await openDriverRun(browser, run, {
    routeNumber, identity, startMs: startMs - 60000, at: home, storage: rule ? { tovrik_arrival_rule: rule } : {},
  });
  await syncAndGo(page);
  await holdClock(page);

  const truth = truthOf(fixes);
  const { next, leaves, truthful } = truth;
  const results = new Map(houses.map((h) => [h.key, { key: h.key, how: null, firedAt: [] }]));
  const popups = [];
  let open = null; // { house, since, verdict }
  let completed = false;
  let lastMs = startMs;
  for (let i = 0; i < fixes.length && !completed; i += 1) {
    const fix = fixes[i];
    const ms = Date.parse(fix.t ?? '') || lastMs + 1000;
    await context.setGeolocation({ latitude: fix.lat, longitude: fix.lon, accuracy: fix.accuracy ?? 5 });
    await advance(page, Math.max(1000, ms - lastMs));
    lastMs = ms;
    onFix?.(i);

    for (let guard = 0; guard < 4; guard += 1) {
      const popup = await popupNow(page);
      if (popup?.purpose === 'route-complete') {
        await page.click('#arrival-popup [data-action="done"]');
        completed = true;
        break;
      }
      if (popup?.purpose !== 'pickup') {
        open = null;
        break;
      }
      const house = byId.get(popup.stopId) ?? { key: `?${popup.stopId}` };
      if (!open || open.house !== house) {
        const truePos = { lat: fix.tlat ?? fix.lat, lon: fix.tlon ?? fix.lon };
        open = { house, since: i, right: truthful ? house.key === next[i] : null };
        const record = { house: house.key, fix: i, standing: fix.stop ?? null, right: open.right, fromCurbM: house.lat === undefined ? null : Math.round(meters(truePos, house.curb ?? house)) };
        popups.push(record);
        results.get(house.key)?.firedAt.push(record);
      }
      const action = driverAction(truth, house.key, open.since, i);
      if (action === 'wait') break;
      if (action === 'next') {
        await pressKey(page, 'F14'); // pulling away: Next
        await popupLeft(page, popup.stopId);
        const r = results.get(house.key);
        if (r && !r.how) r.how = 'auto';
        open = null;
        continue; // the advance may open the next popup at once
      }
      await page.click('#arrival-popup [data-role="not-here"]');
      await popupLeft(page, popup.stopId);
      open = null;
    }

    // Pulling away from a house that got no popup: by hand.
    const standing = fix.stop && byKey.get(fix.stop);
    if (!completed && leaves[i] && standing && !results.get(standing.key).how) {
      await page.evaluate((id) => document.querySelector(`#waypoint-list .stop-row[data-id="${id}"]`)?.click(), String(standing.id));
      const jumped = await page.evaluate(() => {
        const yes = document.querySelector('.jump-overlay [data-action="yes"]');
        yes?.click();
        return Boolean(yes);
      });
      if (jumped) await advance(page, 300);
      await settle(page, () => { const b = document.getElementById('mark-arrived-btn'); return b && !b.hidden; });
      await page.evaluate(() => document.getElementById('mark-arrived-btn').click());
      await pressKey(page, 'F14');
      await popupLeft(page, String(standing.id));
      results.get(standing.key).how = 'button';
      open = null;
    }
  }

  // The truck is home: let the outbox drain, then read what the server holds.
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await advance(page, 2000);
  const { data: rows } = await run.team.client.from('map_waypoint_pickup_events')
    .select('published_waypoint_id').eq('route_number', routeNumber);
  await context.close();
  const list = [...results.values()];
  return {
    houses: list,
    popups,
    falsePopups: popups.filter((p) => p.right === false).length,
    byButton: list.filter((r) => r.how === 'button').length,
    detected: list.filter((r) => r.how === 'auto').length,
    completed,
    rows: (rows ?? []).map((r) => byId.get(String(r.published_waypoint_id))?.key ?? '?'),
    errors,
    elapsedS: (Date.now() - started) / 1000,
  };
}
