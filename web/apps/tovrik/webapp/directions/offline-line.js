// drawOfflineFallback: with no route to be had, the session copy from the truck onward when the
// truck is on it, else a straight line to the target.

import { formatWaypointLabel } from '../../../../shared/driver-route.js';
import { planOfflineFallback } from '../../../../shared/offline-fallback.js';
import { page } from '../page/state.js';
import { writeRouteLine } from '../map/driven-map.js';
import { clearOfflineLines, clearRouteLines } from './route-lines.js';
import { clampedCursor, currentDisplayList } from './nav-state.js';
import { getCachedRouteData } from './session-copy.js';
import { miles, showRouteInfo } from './route-info.js';

export function drawOfflineFallback() {
  clearRouteLines();
  clearOfflineLines();
  if (!page.routeStarted || !page.lastPosition) return;
  const list = currentDisplayList();
  const target = list[clampedCursor(list)] ?? null;
  const copy = getCachedRouteData();
  const plan = planOfflineFallback(page.lastPosition, target, copy?.geometry?.coordinates ?? null);
  writeRouteLine('offline-current', plan.current);
  writeRouteLine('offline-remainder', plan.remainder);
  if (plan.fromCopy) {
    if (!page.routeData) page.routeData = copy;
    return;
  }
  if (plan.straightM !== null) {
    const label = (target && formatWaypointLabel(target)) || 'next stop';
    showRouteInfo(`Offline — ${miles(plan.straightM)} mi to ${label} (straight line)`);
  }
}
