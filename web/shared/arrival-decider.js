// The driver app's arrival decision as one object the page feeds: the rule in force, the motion
// tracker, the geofence rule's distance memory and the stops dismissed with "Not here". The page
// and the arrival replay both decide through it, so a replay judges the page's own rule.

import {
  findArrivedCustomerStop, findArrivedReturnHome, isCustomerStop, isStopServiced, nextNavIndexAfterService,
} from './any-order-nav.js';
import {
  ARRIVAL_RULES,
  createMotionTracker,
  findStoppedAtStop,
  noteServedHere,
  observeFix,
  parseStoredArrivalRule,
  releaseLeftStops,
} from './stop-arrival.js';

export function createArrivalDecider(rule) {
  return {
    rule: parseStoredArrivalRule(rule),
    tracker: createMotionTracker(),
    motion: null, // the tracker's last answer
    lastFix: null, // { lat, lon } last fed to the tracker
    memory: new Map(), // geofence rule: stop identity -> last distance
    blocked: new Set(), // "Not here": ids quiet until the truck leaves their circle
  };
}

// Every position goes in, popup or not, so the standing time is true when the popup closes. The
// same position again within a second (the check right after an advance) is not a new fix.
export function observePosition(decider, { lat, lon, time, speed = null }) {
  const last = decider.lastFix;
  const repeat = last && last.lat === lat && last.lon === lon && time - last.time < 1000;
  if (!repeat || decider.motion === null) {
    decider.motion = observeFix(decider.tracker, { lat, lon, time, speed });
    decider.lastFix = { lat, lon, time };
  }
  return decider.motion;
}

// { kind: 'stop' | 'home', hit: { stop, index, distanceM, id } } or null. `ctx`: lat, lon,
// displayList, servicedIds (a Set), cursor, radiusFn, curbFn, distanceFn.
export function decideArrival(decider, { lat, lon, displayList, servicedIds, cursor, radiusFn, curbFn, distanceFn }) {
  const { blocked } = decider;
  releaseLeftStops(blocked, { lat, lon, displayList, radiusFn, distanceFn });
  let hit;
  if (decider.rule === ARRIVAL_RULES.STOP) {
    hit = findStoppedAtStop({
      motion: decider.motion, displayList, servicedIds, targetIndex: cursor, radiusFn, curbFn, distanceFn, blocked,
      servedHere: decider.tracker.servedHere,
    });
  } else {
    const skip = blocked.size ? new Set([...servicedIds, ...blocked]) : servicedIds;
    hit = findArrivedCustomerStop({ lat, lon, displayList, servicedIds: skip, radiusFn, distanceFn, prevById: decider.memory });
  }
  if (hit) return { kind: 'stop', hit };
  const home = findArrivedReturnHome({ lat, lon, displayList, servicedIds, radiusFn, distanceFn, prevById: decider.memory });
  return home ? { kind: 'home', hit: home } : null;
}

// "Not here": the stop is quiet until the truck leaves its circle, and this stand counts as dealt
// with, so only a stop plainly here arrives before the truck moves on.
export function dismissStop(decider, id, time) {
  if (id !== undefined && id !== null) decider.blocked.add(String(id));
  noteServedHere(decider.tracker, time);
}

// Where the cursor goes after "Not here": back where the arrival took it from, unless that is the
// dismissed stop or done; then the nearest stop neither serviced nor dismissed.
export function cursorAfterDismiss({ lat, lon, displayList, servicedIds, blocked, cursorBefore, dismissedIndex, distanceFn }) {
  const list = displayList ?? [];
  const skip = new Set([...(servicedIds ?? []), ...(blocked ?? [])]);
  const back = list[cursorBefore];
  if (Number.isInteger(cursorBefore) && cursorBefore !== dismissedIndex && isCustomerStop(back) && !isStopServiced(back, skip)) {
    return cursorBefore;
  }
  return nextNavIndexAfterService({ lat, lon, displayList: list, servicedIds: skip, justServiced: null, distanceFn }).index;
}

// After a pickup: the memory starts over and so does the stand.
export function noteAdvance(decider, time) {
  decider.memory.clear();
  noteServedHere(decider.tracker, time);
}

export function resetDecider(decider, { keepBlocked = false } = {}) {
  decider.memory.clear();
  if (!keepBlocked) decider.blocked.clear();
}
