// The loaded route on the map before directions take over: its whole line, solid. The directions
// module replaces this drawing when it plans segments of its own.

import { hasLegs, routeObjectOf } from '../../../../shared/driver-route.js';
import { emit, on, page } from '../page/state.js';
import { writeRouteLine } from '../map/driven-map.js';

const CACHED_ROUTE_KEY = 'tovrik_cached_route';

export function cacheRouteForSession(routeNumber, response) {
  page.cachedRoute = response;
  try {
    sessionStorage.setItem(CACHED_ROUTE_KEY, JSON.stringify({ routeNumber, response }));
  } catch {
    // A full session store only costs the reload shortcut.
  }
}

// route: an OSRM route object; geometry is [lon, lat].
export function drawRoute(route) {
  const coords = route?.geometry?.coordinates;
  if (!Array.isArray(coords) || coords.length < 2) return;
  const latLon = coords.map(([lon, lat]) => [lat, lon]);
  writeRouteLine('route-current', latLon);
  writeRouteLine('route-remainder', []);
}

// No precomputed route: the directions module computes one.
export function requestRoute() {
  emit('route-needed');
}

// A route loaded before the map finished loading is drawn once it has.
on('map-loaded', () => {
  if (hasLegs(page.routeData)) drawRoute(routeObjectOf(page.routeData));
});
