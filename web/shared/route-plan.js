// Which route the driver app should navigate by: the leg that is current, whether the held
// response still serves, where a new one should come from and what to fall back to.

import { isReusableRouteResponse } from './any-order-nav.js';

export function hasLegsAndGeometry(routeData) {
  return Array.isArray(routeData?.legs) && routeData.legs.length > 0
    && Array.isArray(routeData.geometry?.coordinates) && routeData.geometry.coordinates.length > 0;
}

export function expectedFullLegCount(displayListLength) {
  return Math.max(1, Number(displayListLength) || 0);
}

// A full-structure response has one leg per display-list entry and follows the cursor; a trimmed
// or local response always starts at the vehicle, so its first leg is current.
export function currentLegIndex({ routeData, displayListLength, started, cursor }) {
  const legCount = Array.isArray(routeData?.legs) ? routeData.legs.length : 0;
  if (legCount === 0) return 0;
  const at = Number.isFinite(cursor) ? Math.trunc(cursor) : 0;
  if (started && at >= 0) {
    if (legCount !== expectedFullLegCount(displayListLength)) return 0;
    return Math.min(Math.max(at, 0), legCount - 1);
  }
  return Math.max(at, 0);
}

// The live re-plan's first decision, before any request:
//   'keep-local'  a local reroute is active and stays;
//   'reuse'       the held response still leads to the target;
//   'try-local'   ask the host's engine first (off the configured order or no legs held);
//   'fetch'       ask the OSRM server.
// `force` (a reroute asked for because the truck left the line) skips the reuse test: the held
// line is exactly what the truck is no longer on.
export function planLiveUpdate({
  routeData, displayListLength, remainingCount, targetId, offOrder,
  localActive = false, canRouteLocally = false, force = false,
}) {
  const held = hasLegsAndGeometry(routeData);
  if (held && !offOrder && !force) {
    if (localActive) return 'keep-local';
    if (isReusableRouteResponse(routeData, expectedFullLegCount(displayListLength), remainingCount, targetId)) {
      return 'reuse';
    }
  }
  if ((offOrder || !held) && canRouteLocally) return 'try-local';
  return 'fetch';
}

// After the OSRM server could not be reached: 'local' (not tried yet in this re-plan and none
// active), 'session-copy' when the stored copy still leads to the target, else 'fallback' (drop
// the route data and draw the offline line).
export function planAfterOfflineFailure({
  localActive = false, localTried = false, canRouteLocally = false, offOrder,
  sessionCopy, displayListLength, remainingCount, targetId,
}) {
  if (!localActive && !localTried && canRouteLocally) return 'local';
  if (!offOrder
    && isReusableRouteResponse(sessionCopy, expectedFullLegCount(displayListLength), remainingCount, targetId)) {
    return 'session-copy';
  }
  return 'fallback';
}

// The route object of a `compute_local_route` answer: its `route`, else one built from the flat
// fields (a line without turn instructions).
export function routeFromLocalResult(result) {
  if (!result || typeof result !== 'object') return null;
  if (result.route && typeof result.route === 'object') return result.route;
  return {
    distance: Number(result.distance_m) || 0,
    duration: Number(result.duration_s) || 0,
    geometry: result.geometry ?? { type: 'LineString', coordinates: [] },
    legs: Array.isArray(result.legs) ? result.legs : [],
  };
}

export function lineLength(route) {
  const coords = route?.geometry?.coordinates;
  return Array.isArray(coords) ? coords.length : 0;
}
