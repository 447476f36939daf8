// The session copy of the adopted route response ("tovrik_cached_route"): the fallback when a
// live fetch fails and the line the arrival check snaps stops onto when nothing is held.

import { routeObjectOf } from '../../../../shared/driver-route.js';
import { emit, page } from '../page/state.js';
import { cacheRouteForSession } from '../route/route-drawing.js';

const CACHED_ROUTE_KEY = 'tovrik_cached_route';

export function cacheRouteData(route) {
  cacheRouteForSession(page.routeNumber, route);
  emit('route-cached', route); // arrival radii follow the new line
}

export function getCachedRouteData() {
  if (page.cachedRoute) return routeObjectOf(page.cachedRoute);
  try {
    const stored = JSON.parse(sessionStorage.getItem(CACHED_ROUTE_KEY) ?? 'null');
    if (stored && stored.routeNumber === page.routeNumber) return routeObjectOf(stored.response);
  } catch {
    // an unreadable copy is no copy
  }
  return null;
}
