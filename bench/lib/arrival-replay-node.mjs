// The same replay without a browser: the driver app's own decision object (arrival-decider.js,
// which the page's arrival check calls at every fix), radii and curb points from the same modules
// over the full road route, and the page's cursor moves (nearest unserviced stop after a pickup,
// back after "Not here", the check again at once after an advance). The driver is the one of
// arrival-replay.mjs. What it leaves out: the page re-plans its route line after each pickup; here
// the curb points stay on the first line.

import { buildDisplayList, nextNavIndexAfterService } from '../../web/shared/any-order-nav.js';
import { computeArrivalContexts, radiusForContext } from '../../web/shared/arrival.js';
import { computeCurbPoints } from '../../web/shared/stop-arrival.js';
import {
  createArrivalDecider, cursorAfterDismiss, decideArrival, dismissStop, noteAdvance, observePosition,
} from '../../web/shared/arrival-decider.js';
import { GPS_ACCURACY_THRESHOLD, haversineMeters } from '../../web/shared/gps-recording.js';
import { snapToRoute } from '../../web/shared/route-geometry.js';
import { driverAction, meters, truthOf } from './arrival-replay.mjs';

// houses: [{ key, lat, lon, curb? }]; line: the road route's [lon, lat] points. Gives what
// replayTrace gives.
export function replayTraceInNode({ houses, fixes, rule, home, line, bias = 1 }) {
  const started = Date.now();
  const records = [{ id: 'home', isHome: true, lat: home.lat, lon: home.lon }, ...houses.map((h) => ({ id: h.key, lat: h.lat, lon: h.lon }))];
  const list = buildDisplayList(records);
  const contexts = computeArrivalContexts(records, {
    line, distanceFn: haversineMeters, snapDistanceFn: (lat, lon, l) => snapToRoute(lat, lon, l)?.distFromRoute ?? null,
  });
  const curbs = computeCurbPoints(records, line, snapToRoute);
  const radiusFn = (entry) => radiusForContext(contexts.get(entry.id) ?? null, bias);
  const curbFn = (entry) => curbs.get(String(entry.id)) ?? entry;
  const byKey = new Map(houses.map((h) => [h.key, h]));

  const decider = createArrivalDecider(rule);
  const serviced = new Set();
  const rows = [];
  const results = new Map(houses.map((h) => [h.key, { key: h.key, how: null, firedAt: [] }]));
  const popups = [];
  const truth = truthOf(fixes);
  let cursor = 0;
  let popup = null; // { key, since, cursorBefore }
  let completed = false;
  let lastAccepted = -Infinity;

  const decide = (fix, i) => {
    const found = decideArrival(decider, {
      lat: fix.lat, lon: fix.lon, displayList: list, servicedIds: serviced, cursor, radiusFn, curbFn, distanceFn: haversineMeters,
    });
    if (!found) return;
    const cursorBefore = cursor;
    cursor = found.hit.index;
    if (found.kind === 'home') {
      completed = true;
      return;
    }
    const key = found.hit.id;
    const truePos = { lat: fix.tlat ?? fix.lat, lon: fix.tlon ?? fix.lon };
    const house = byKey.get(key);
    const record = {
      house: key, fix: i, standing: fix.stop ?? null, right: truth.truthful ? key === truth.next[i] : null,
      fromCurbM: Math.round(meters(truePos, house.curb ?? house)),
    };
    popups.push(record);
    results.get(key).firedAt.push(record);
    popup = { key, since: i, cursorBefore };
  };
  const serve = (key, fix, i, how) => {
    serviced.add(key);
    rows.push(key);
    const r = results.get(key);
    if (!r.how) r.how = how;
    popup = null;
    cursor = nextNavIndexAfterService({ lat: fix.lat, lon: fix.lon, displayList: list, servicedIds: serviced, justServiced: list[cursor], distanceFn: haversineMeters }).index;
    noteAdvance(decider, Date.parse(fix.t));
    decide(fix, i); // the page checks again at once with the last position
  };

  for (let i = 0; i < fixes.length && !completed; i += 1) {
    const fix = fixes[i];
    const time = Date.parse(fix.t);
    if ((fix.accuracy ?? 0) > GPS_ACCURACY_THRESHOLD || time - lastAccepted < 1000) continue;
    lastAccepted = time;
    observePosition(decider, { lat: fix.lat, lon: fix.lon, time, speed: null }); // as under geolocation: no receiver speed
    if (!popup) decide(fix, i);
    for (let guard = 0; popup && guard < 4; guard += 1) {
      const action = driverAction(truth, popup.key, popup.since, i);
      if (action === 'wait') break;
      if (action === 'next') {
        serve(popup.key, fix, i, 'auto');
        continue;
      }
      dismissStop(decider, popup.key, time);
      cursor = cursorAfterDismiss({
        lat: fix.lat, lon: fix.lon, displayList: list, servicedIds: serviced, blocked: decider.blocked,
        cursorBefore: popup.cursorBefore, dismissedIndex: cursor, distanceFn: haversineMeters,
      });
      popup = null;
    }
    const standing = fix.stop && byKey.get(fix.stop);
    if (!completed && truth.leaves[i] && standing && !results.get(standing.key).how) {
      popup = null;
      cursor = list.findIndex((e) => e.id === standing.key); // jump, then ARRIVED
      serve(standing.key, fix, i, 'button');
    }
  }
  const housesOut = [...results.values()];
  return {
    houses: housesOut,
    popups,
    falsePopups: popups.filter((p) => p.right === false).length,
    byButton: housesOut.filter((r) => r.how === 'button').length,
    detected: housesOut.filter((r) => r.how === 'auto').length,
    completed,
    rows,
    errors: [],
    elapsedS: (Date.now() - started) / 1000,
  };
}
