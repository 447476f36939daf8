// advanceToNextStop and completeRoute: the cursor moves to the nearest unserviced stop (else home)
// after a pickup; a run ends back home with every stop serviced.

import {
  computeStopsSkipped,
  isCustomerStop,
  nextIndexInConfiguredOrder,
  nextNavIndexAfterService,
  stopIdentity,
} from '../../../../shared/any-order-nav.js';
import { haversineMeters } from '../../../../shared/gps-recording.js';
import { emit, page } from '../page/state.js';
import { renderWaypointList } from '../ui/stop-list.js';
import { showHud, updateStopHud } from '../map/heads-up.js';
import { getDisplayList } from './run-list.js';
import { updateArrivalRadiusVisual } from './geofence.js';
import { clearPersistedProgress, persistProgress } from './progress.js';
import { checkArrival, noteStopServed, resetArrivalHysteresis } from './arrival-check.js';
import { updateMarkArrivedVisibility } from './arrived-button.js';
import { arrival, removePopupNow } from './arrival-popup.js';
import { endRouteSession } from '../run/route-session.js';

const knownPosition = () => {
  const [lat, lon] = page.lastPosition ?? [];
  return Number.isFinite(lat) && Number.isFinite(lon) ? { lat, lon } : null;
};

export function advanceToNextStop() {
  const list = getDisplayList();
  const done = list[page.cursor] ?? null;
  removePopupNow();
  arrival.active = null;
  const id = stopIdentity(done);
  if (done && !done.isReturnHome && id !== null) page.serviced.add(id);

  const position = knownPosition();
  page.cursor = position
    ? nextNavIndexAfterService({ ...position, displayList: list, servicedIds: page.serviced, justServiced: done, distanceFn: haversineMeters }).index
    : nextIndexInConfiguredOrder(list, page.cursor, page.serviced);
  page.popupShown = false;
  noteStopServed(); // the arrival memory starts over

  persistProgress();
  renderWaypointList();
  emit('stop-advanced', done); // local reroute ends, leg progress restarts, the route is re-planned
  updateStopHud();
  updateMarkArrivedVisibility();
  updateArrivalRadiusVisual();
  // A truck standing still gets no new fix, and the next stop may already enclose it.
  if (position) checkArrival(position.lat, position.lon);
}

export function completeRoute() {
  removePopupNow();
  arrival.active = null;
  // Skips are counted only now, so an out-of-order visit is never a skip.
  if (page.routeSession) {
    const planned = page.routeSession.total_stops_planned ?? getDisplayList().filter(isCustomerStop).length;
    page.routeSession.stops_skipped = computeStopsSkipped(planned, page.routeSession.stops_serviced);
  }
  void endRouteSession('completed');

  page.routeStarted = false;
  window.__tovrikRouteActive = false;
  page.completedOnce = true;
  page.cursor = 0;
  page.serviced = new Set();
  page.popupShown = false;
  resetArrivalHysteresis();
  clearPersistedProgress();

  renderWaypointList();
  emit('route-completed'); // voice reset, segments and marker opacity redrawn
  updateStopHud();
  showHud(false);
  updateMarkArrivedVisibility();
  updateArrivalRadiusVisual();
  window.dispatchEvent(new Event('tovrik-route-completed'));
}
