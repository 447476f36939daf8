// _attemptLocalReroute / _clearLocalReroute: a detour from the desktop host's routing engine,
// which answers offline and can refuse a first step behind the truck. One at a time.

import { formatWaypointLabel } from '../../../../shared/driver-route.js';
import { invoke, isDesktopHost } from '../../../../shared/host.js';
import { lineLength, routeFromLocalResult } from '../../../../shared/route-plan.js';
import { page } from '../page/state.js';
import { clampedCursor, currentDisplayList, nav } from './nav-state.js';
import { updateRouteSegments } from './route-lines.js';
import { updateDirections } from './directions-bar.js';
import { miles, showRouteInfo } from './route-info.js';
import { updateRoute } from './update-route.js';

export const canRouteLocally = () => isDesktopHost() && page.routeNumber !== null && page.routeNumber !== undefined;

// Whether the device holds a graph for the loaded route, asked once per route load (the sync
// that builds a graph reloads the route) rather than at every reroute: each host call waits for
// the map's next frame, so a detour should cost one, not two. A failed ask is asked again.
let graphAnswer = null; // { routeNumber, present: Promise<boolean> }

export function forgetGraphAnswer() {
  graphAnswer = null;
}

export function hasRoutingGraph() {
  const routeNumber = page.routeNumber;
  if (graphAnswer?.routeNumber !== routeNumber) {
    const present = invoke('has_routing_graph', { routeNumber }).then((answer) => answer === true);
    present.catch(() => { if (graphAnswer?.present === present) graphAnswer = null; });
    graphAnswer = { routeNumber, present };
  }
  return graphAnswer.present;
}

// Puts back the route the detour displaced.
export function clearLocalReroute() {
  if (!nav.local.active) return;
  page.routeData = nav.local.displaced;
  nav.local.displaced = null;
  nav.local.active = false;
  nav.legProgress.reset();
}

// True when a new line from the host took effect. Without a graph, without the host or when the
// host fails, the route is re-planned through the OSRM server when `replanOnFailure` (a reroute
// the off-route check asked for); the re-plan itself passes false, so the two never loop.
export async function attemptLocalReroute(lat, lon, { bearing = null, reason = 'off-route', replanOnFailure = true } = {}) {
  if (nav.local.inFlight) return false;
  nav.local.inFlight = true;
  try {
    const fromBearingDeg = Number.isFinite(bearing) ? bearing : Number.isFinite(nav.lastHeading) ? nav.lastHeading : null;
    if (canRouteLocally()) {
      try {
        if (await hasRoutingGraph()) {
          return await routeLocally(lat, lon, fromBearingDeg, reason, replanOnFailure);
        }
      } catch (err) {
        console.warn('Local reroute failed, falling back:', err);
      }
    }
    clearLocalReroute();
    if (replanOnFailure) void updateRoute({ force: true });
    return false;
  } finally {
    nav.local.inFlight = false;
  }
}

// The benchmark splits a detour's time at these marks; only the latest of each is kept.
function mark(name) {
  performance.clearMarks(name);
  performance.mark(name);
}

async function routeLocally(lat, lon, fromBearingDeg, reason, replanOnFailure) {
  const list = currentDisplayList();
  const target = list[clampedCursor(list)];
  if (!target) {
    clearLocalReroute();
    if (replanOnFailure) void updateRoute();
    return false;
  }
  const asked = { cursor: page.cursor, routeData: page.routeData, started: page.routeStarted };
  mark('local-reroute-asked');
  const result = await invoke('compute_local_route', {
    routeNumber: page.routeNumber, fromLat: lat, fromLon: lon, toLat: target.lat, toLon: target.lon, fromBearingDeg,
  });
  mark('local-reroute-answered');
  // The page may have moved on meanwhile (a stop served, another route adopted, the run over):
  // the line leads to where the driver no longer goes. The next check asks again.
  if (page.cursor !== asked.cursor || page.routeData !== asked.routeData || page.routeStarted !== asked.started) return false;
  const route = routeFromLocalResult(result);
  if (lineLength(route) < 2) return false; // the next check after the cool-down tries again
  if (!nav.local.active) nav.local.displaced = page.routeData;
  route._liveRemainingCount = 1;
  page.routeData = route;
  nav.local.active = true;
  nav.legProgress.reset();
  updateRouteSegments();
  mark('local-reroute-drawn');
  updateDirections();
  const label = formatWaypointLabel(target) || 'next stop';
  showRouteInfo(`Rerouted — ${miles(route.distance)} mi to ${label}`);
  console.log(`[driver] local reroute (${reason}) to ${label}`);
  return true;
}
