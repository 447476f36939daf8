// The road route, directions, voice and re-routing joined to the page through its events.
//
// Listens to: 'route-needed', 'map-loaded', 'route-drawn', 'route-loaded', 'route-started', 'fix-accepted', and
// from stop service: 'stop-advanced' (after the cursor moved past a serviced stop), 'cursor-jumped'
// (the driver chose another target), 'route-completed', 'route-reordered' (a staged reorder
// installed new route data, or none).

import { routeObjectOf } from '../../../../shared/driver-route.js';
import { bearingAlongSnappedRoute } from '../../../../shared/route-geometry.js';
import { hasLegsAndGeometry } from '../../../../shared/route-plan.js';
import { on, page } from '../page/state.js';
import { setRouteCourse } from '../gps/position-intake.js';
import { nav } from './nav-state.js';
import { canRouteLocally, clearLocalReroute, forgetGraphAnswer, hasRoutingGraph } from './local-reroute.js';
import { updateMarkerOpacity, updateRouteSegments } from './route-lines.js';
import { updateDirections } from './directions-bar.js';
import { resetVoice, wireVoice } from './turn-speech.js';
import { resetRerouteClock, watchFix } from './off-route-watch.js';
import { updateRoute } from './update-route.js';

function redrawAll() {
  updateRouteSegments();
  updateMarkerOpacity();
  updateDirections();
}

export function wireDirections() {
  wireVoice();
  setRouteCourse((lat, lon) => {
    const line = page.routeData?.geometry?.coordinates;
    return Array.isArray(line) ? bearingAlongSnappedRoute(lat, lon, line) : null;
  });

  on('route-loaded', () => {
    nav.local = { active: false, inFlight: false, displaced: null };
    nav.legProgress.reset();
    forgetGraphAnswer();
    if (canRouteLocally()) hasRoutingGraph().catch(() => {}); // ready before the first detour
  });
  on('route-needed', () => void updateRoute());
  on('map-loaded', () => {
    if (hasLegsAndGeometry(page.routeData)) redrawAll();
  });
  on('route-drawn', () => {
    const route = routeObjectOf(page.routeData);
    if (!hasLegsAndGeometry(route)) return;
    route._liveRemainingCount = 0;
    page.routeData = route;
    redrawAll();
  });
  on('route-started', () => {
    nav.legProgress.reset();
    resetVoice();
    resetRerouteClock();
    redrawAll();
    void updateRoute();
  });
  on('fix-accepted', (fix) => {
    nav.lastHeading = Number.isFinite(fix.heading) ? fix.heading : nav.lastHeading;
    nav.lastSpeed = Number.isFinite(fix.speed) ? fix.speed : null;
    watchFix(fix); // first: a detour it asks for holds the line written below
    if (page.routeStarted) updateRouteSegments();
    updateDirections();
  });

  on('stop-advanced', () => {
    clearLocalReroute();
    nav.legProgress.advancingFromStop = true;
    nav.legProgress.reset();
    redrawAll();
    void updateRoute();
  });
  on('cursor-jumped', () => {
    redrawAll();
    void updateRoute();
  });
  on('route-completed', () => {
    clearLocalReroute();
    resetVoice();
    redrawAll();
  });
  on('route-reordered', () => {
    clearLocalReroute();
    nav.legProgress.reset();
    redrawAll();
    void updateRoute();
  });
}
