// updateRoute: re-plans the road route for the current state. Before the start the whole loop
// (the stored response, else one OSRM request); while running, the held response when it still
// leads to the target, else the host's engine or a live OSRM request from the truck, with the
// session copy and the offline line as fallbacks.

import { remainingStopsForNav, isOffConfiguredOrder, stopIdentity } from '../../../../shared/any-order-nav.js';
import { routeObjectOf } from '../../../../shared/driver-route.js';
import { fetchOsrmRoute } from '../../../../shared/osrm-route.js';
import { hasLegsAndGeometry, planAfterOfflineFailure, planLiveUpdate } from '../../../../shared/route-plan.js';
import { emit, page } from '../page/state.js';
import { fitToPoints } from '../map/camera.js';
import { clearLocalReroute, attemptLocalReroute, canRouteLocally } from './local-reroute.js';
import { clearOfflineLines, clearRouteLines, updateRouteSegments } from './route-lines.js';
import { updateDirections } from './directions-bar.js';
import { drawOfflineFallback } from './offline-line.js';
import { cacheRouteData, getCachedRouteData } from './session-copy.js';
import { currentDisplayList, nav } from './nav-state.js';
import { routeSummary, showRouteInfo } from './route-info.js';

const ARRIVAL_CHECK_DELAY_MS = 500;
const DEFAULT_OSRM = 'https://router.project-osrm.org';

const osrmBase = () => page.config?.osrmUrl || DEFAULT_OSRM;

// A response asked for before one already adopted is stale: the newest adopted answer wins.
function isStale(seq) {
  return seq < nav.adoptedSeq;
}

function adopt(route, seq, { remaining = 0, targetId } = {}) {
  nav.adoptedSeq = seq;
  route._liveRemainingCount = remaining;
  if (targetId !== undefined) route._liveTargetId = targetId;
  page.routeData = route;
  nav.legProgress.reset(); // progress along the old line means nothing on the new one
}

function redraw() {
  updateRouteSegments();
  updateDirections();
}

export async function updateRoute({ force = false } = {}) {
  const live = page.routeStarted && Boolean(page.lastPosition) && page.cursor >= 0;
  return live ? planLive(force) : planBeforeStart();
}

async function planBeforeStart() {
  clearRouteLines();
  clearOfflineLines();
  if (page.records.length < 2) {
    showRouteInfo(page.records.length === 0 ? 'Add waypoints to create a route' : '1 waypoint - add more to create route');
    return;
  }
  let route = routeObjectOf(page.routeData);
  if (!hasLegsAndGeometry(route)) {
    const seq = ++nav.requestSeq;
    const home = page.records[0];
    const answer = await fetchOsrmRoute(osrmBase(), [...page.records, home], null);
    if (isStale(seq)) return;
    if (answer.failure === 'routing') {
      showRouteInfo('Could not calculate route');
      return;
    }
    if (answer.failure) {
      drawOfflineFallback();
      return;
    }
    route = answer.route;
    adopt(route, seq);
    cacheRouteData(route);
  } else {
    route._liveRemainingCount = 0;
    page.routeData = route;
  }
  redraw();
  showRouteInfo(routeSummary(route));
  fitToPoints(route.geometry.coordinates.map(([lon, lat]) => [lat, lon]), 50);
  setTimeout(() => {
    if (page.lastPosition && !page.routeStarted) emit('arrival-check-due');
  }, ARRIVAL_CHECK_DELAY_MS);
}

async function planLive(force) {
  clearOfflineLines();
  const list = currentDisplayList();
  const remaining = remainingStopsForNav(list, page.cursor, page.serviced);
  if (remaining.length === 0) return;
  const offOrder = isOffConfiguredOrder(list, page.cursor, page.serviced);
  const targetId = stopIdentity(remaining[0]);
  const counts = { displayListLength: list.length, remainingCount: remaining.length, targetId, offOrder };
  if (page.routeData && !page.routeData.legs) page.routeData = routeObjectOf(page.routeData);

  const plan = planLiveUpdate({
    routeData: page.routeData, ...counts, localActive: nav.local.active, canRouteLocally: canRouteLocally(), force,
  });
  if (plan === 'keep-local') {
    redraw();
    showRouteInfo(`Rerouted — ${routeSummary(page.routeData)}`);
    return;
  }
  if (plan === 'reuse') {
    clearLocalReroute();
    page.routeData._liveRemainingCount = remaining.length;
    redraw();
    showRouteInfo(routeSummary(page.routeData, ' remaining'));
    return;
  }
  if (hasLegsAndGeometry(page.routeData) && !offOrder) clearLocalReroute();
  const [lat, lon] = page.lastPosition;
  let localTried = force; // a forced re-plan comes from a local attempt that did not take
  if (plan === 'try-local') {
    localTried = true;
    if (await attemptLocalReroute(lat, lon, { reason: 'off-order', replanOnFailure: false })) return;
  }

  const seq = ++nav.requestSeq;
  const answer = await fetchOsrmRoute(osrmBase(), [{ lat, lon }, ...remaining], nav.lastHeading);
  if (isStale(seq) || !page.routeStarted) return;
  if (answer.route) {
    clearLocalReroute();
    adopt(answer.route, seq, { remaining: remaining.length, targetId });
    cacheRouteData(answer.route);
    redraw();
    showRouteInfo(routeSummary(answer.route, ' remaining'));
    return;
  }
  if (answer.failure === 'routing') {
    showRouteInfo('Could not calculate route');
    return;
  }
  await afterOfflineFailure({ ...counts, lat, lon, localTried, remaining });
}

async function afterOfflineFailure({ lat, lon, localTried, remaining, ...counts }) {
  const decide = (tried) => planAfterOfflineFailure({
    ...counts, localActive: nav.local.active, localTried: tried, canRouteLocally: canRouteLocally(),
    sessionCopy: getCachedRouteData(),
  });
  let next = decide(localTried);
  if (next === 'local') {
    if (await attemptLocalReroute(lat, lon, { reason: 'offline', replanOnFailure: false })) return;
    next = decide(true);
  }
  if (next === 'session-copy') {
    const copy = getCachedRouteData();
    copy._liveRemainingCount = remaining.length;
    page.routeData = copy;
    nav.legProgress.reset();
    redraw();
    return;
  }
  page.routeData = null; // a simulated car then drives straight
  drawOfflineFallback();
}
