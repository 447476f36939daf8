// checkArrival: at every accepted fix (and simulated step) decide whether the truck has arrived at
// a stop, by the driver's arrival rule: the stop-aware rule (the truck has stopped at the stop's
// curb) by default, or the geofence rule (the nearest unserviced stop whose circle holds the truck
// while the distance shrinks). Once every stop is serviced, arriving home opens the route-complete
// popup. "Not here" (dismissArrival) closes a pickup popup without a record and keeps its stop
// quiet until the truck has left its circle.

import { ARRIVAL_RULE_STORAGE_KEY, parseStoredArrivalRule } from '../../../../shared/stop-arrival.js';
import {
  createArrivalDecider, cursorAfterDismiss, decideArrival, dismissStop, noteAdvance, observePosition, resetDecider,
} from '../../../../shared/arrival-decider.js';
import { haversineMeters } from '../../../../shared/gps-recording.js';
import { on, page } from '../page/state.js';
import { presentRouteStartPrompt } from '../ui/go-gate.js';
import { renderWaypointList } from '../ui/stop-list.js';
import { updateStopHud } from '../map/heads-up.js';
import { getDisplayList } from './run-list.js';
import { curbPointOf, getEffectiveArrivalRadiusMeters, updateArrivalRadiusVisual } from './geofence.js';
import { persistProgress } from './progress.js';
import { updateMarkArrivedVisibility } from './arrived-button.js';
import { arrival, removePopupNow, showArrivalPopup } from './arrival-popup.js';
import { showRouteCompletePopup } from './route-complete.js';

export const arrivalRule = createArrivalDecider(readStoredRule());

function readStoredRule() {
  try {
    return localStorage.getItem(ARRIVAL_RULE_STORAGE_KEY);
  } catch {
    return null;
  }
}

export function setArrivalRule(name) {
  arrivalRule.rule = parseStoredArrivalRule(name);
  try {
    localStorage.setItem(ARRIVAL_RULE_STORAGE_KEY, arrivalRule.rule);
  } catch {
    // the rule stays in memory
  }
  resetArrivalHysteresis();
  updateArrivalRadiusVisual();
}

// _resetArrivalHysteresis
export function resetArrivalHysteresis() {
  resetDecider(arrivalRule, { keepBlocked: true });
}

export function moveCursorTo(index) {
  page.cursor = index;
  persistProgress();
  renderWaypointList();
  updateStopHud();
  updateMarkArrivedVisibility();
  updateArrivalRadiusVisual();
}

export function checkArrival(lat, lon, { time = Date.now(), speed = null } = {}) {
  if (page.flags?.capture) return; // that mode never prescribes stops
  if (page.records.length === 0) return;
  observePosition(arrivalRule, { lat, lon, time, speed });
  if (page.routeStarted && page.popupShown) return;
  const displayList = getDisplayList();
  if (displayList.length === 0) return;
  if (!page.routeStarted) {
    presentRouteStartPrompt();
    return;
  }
  const found = decideArrival(arrivalRule, {
    lat, lon, displayList, servicedIds: page.serviced, cursor: page.cursor,
    radiusFn: getEffectiveArrivalRadiusMeters, curbFn: curbPointOf, distanceFn: haversineMeters,
  });
  if (!found) return;
  const cursorBefore = page.cursor;
  if (found.hit.index !== page.cursor) moveCursorTo(found.hit.index);
  if (found.kind === 'home') {
    showRouteCompletePopup();
    return;
  }
  showArrivalPopup(found.hit.stop, found.hit.index, displayList.length);
  if (arrival.active) arrival.active.cursorBefore = cursorBefore;
}

export function checkArrivalAtLastPosition() {
  const [lat, lon] = page.lastPosition ?? [];
  if (Number.isFinite(lat) && Number.isFinite(lon)) checkArrival(lat, lon);
}

// After a pickup the memory and the stand start over: a second stop from the same stand must be
// plainly here.
export function noteStopServed() {
  noteAdvance(arrivalRule, Date.now());
}

// "Not here": no record; the stop stays quiet until the truck has left its circle, and the cursor
// goes back to where the arrival took it from.
export function dismissArrival() {
  const active = arrival.active;
  if (!active) return;
  dismissStop(arrivalRule, active.stop?.id, Date.now());
  removePopupNow();
  arrival.active = null;
  const [lat, lon] = page.lastPosition ?? [active.stop.lat, active.stop.lon];
  moveCursorTo(cursorAfterDismiss({
    lat, lon, displayList: getDisplayList(), servicedIds: page.serviced, blocked: arrivalRule.blocked,
    cursorBefore: active.cursorBefore, dismissedIndex: page.cursor, distanceFn: haversineMeters,
  }));
}

export function wireArrivalCheck() {
  const reset = () => resetDecider(arrivalRule);
  on('route-loaded', reset);
  on('route-reordered', resetArrivalHysteresis);
  on('route-completed', reset);
  on('fix-accepted', (fix) => checkArrival(fix.lat, fix.lon, {
    time: fix.time,
    speed: typeof fix.position?.coords?.speed === 'number' ? fix.position.coords.speed : null, // the receiver's own, not derived
  }));
  on('arrival-check-due', checkArrivalAtLastPosition);
}
