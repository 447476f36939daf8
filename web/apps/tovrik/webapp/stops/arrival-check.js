// checkArrival: at every accepted fix (and simulated step) the nearest unserviced stop whose
// circle holds the truck while the distance shrinks opens its pickup popup; once every stop is
// serviced, arriving home opens the route-complete popup.

import { findArrivedCustomerStop, findArrivedReturnHome } from '../../../../shared/any-order-nav.js';
import { haversineMeters } from '../../../../shared/gps-recording.js';
import { on, page } from '../page/state.js';
import { presentRouteStartPrompt } from '../ui/go-gate.js';
import { renderWaypointList } from '../ui/stop-list.js';
import { updateStopHud } from '../map/heads-up.js';
import { getDisplayList } from './run-list.js';
import { getEffectiveArrivalRadiusMeters, updateArrivalRadiusVisual } from './geofence.js';
import { persistProgress } from './progress.js';
import { updateMarkArrivedVisibility } from './arrived-button.js';
import { showArrivalPopup } from './arrival-popup.js';
import { showRouteCompletePopup } from './route-complete.js';

// Stop identity (or "__return_home__") -> the last distance measured to it.
export const arrivalMemory = new Map();

// _resetArrivalHysteresis
export function resetArrivalHysteresis() {
  arrivalMemory.clear();
}

export function moveCursorTo(index) {
  page.cursor = index;
  persistProgress();
  renderWaypointList();
  updateStopHud();
  updateMarkArrivedVisibility();
  updateArrivalRadiusVisual();
}

export function checkArrival(lat, lon) {
  if (page.flags?.capture) return; // that mode never prescribes stops
  if (page.records.length === 0) return;
  if (page.routeStarted && page.popupShown) return;
  const displayList = getDisplayList();
  if (displayList.length === 0) return;
  if (!page.routeStarted) {
    presentRouteStartPrompt();
    return;
  }
  const args = {
    lat, lon, displayList, servicedIds: page.serviced,
    radiusFn: getEffectiveArrivalRadiusMeters, distanceFn: haversineMeters, prevById: arrivalMemory,
  };
  const hit = findArrivedCustomerStop(args);
  if (hit) {
    if (hit.index !== page.cursor) moveCursorTo(hit.index);
    showArrivalPopup(hit.stop, hit.index, displayList.length);
    return;
  }
  const home = findArrivedReturnHome(args);
  if (home) {
    if (home.index !== page.cursor) moveCursorTo(home.index);
    showRouteCompletePopup();
  }
}

export function checkArrivalAtLastPosition() {
  const [lat, lon] = page.lastPosition ?? [];
  if (Number.isFinite(lat) && Number.isFinite(lon)) checkArrival(lat, lon);
}

export function wireArrivalCheck() {
  on('route-loaded', resetArrivalHysteresis);
  on('route-reordered', resetArrivalHysteresis);
  on('fix-accepted', (fix) => checkArrival(fix.lat, fix.lon));
  on('arrival-check-due', checkArrivalAtLastPosition);
}
