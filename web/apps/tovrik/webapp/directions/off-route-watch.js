// checkOffRoute at every accepted fix of a running route: leaving the line or driving it the
// wrong way asks for a new route from where the truck is; otherwise the route is refreshed
// every 30 s.

import { checkOffRoute, createRerouteState } from '../../../../shared/off-route.js';
import { page } from '../page/state.js';
import { holdMapChanges } from '../map/map-hold.js';
import { attemptLocalReroute } from './local-reroute.js';
import { nav } from './nav-state.js';
import { updateRoute } from './update-route.js';

export function resetRerouteClock(now = Date.now()) {
  nav.reroute = createRerouteState(now);
}

export function watchFix({ lat, lon, heading, speed, time }) {
  if (!page.routeStarted || page.flags?.capture || nav.local.inFlight) return;
  const line = page.routeData?.geometry?.coordinates ?? null;
  const verdict = checkOffRoute(nav.reroute, { lat, lon, heading, speed, now: time ?? Date.now() }, line,
    { localRerouteActive: nav.local.active });
  switch (verdict.action) {
    case 'replan':
    case 'refresh':
      void updateRoute();
      break;
    case 'wrong-way':
    case 'off-route':
      console.log(verdict.message);
      holdMapChanges(attemptLocalReroute(lat, lon, { bearing: verdict.bearing, reason: verdict.action }));
      break;
    default:
  }
}
