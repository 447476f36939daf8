// Before the route load: jump to the stored route's home so the first paint is not the
// neutral continent view.

import { loadRouteOffline } from '../offline-store.js';
import { jumpToEarlyHome } from '../map/camera.js';

export function jumpToCachedHome(routeNumber) {
  loadRouteOffline(routeNumber)
    .then((item) => {
      const rows = Array.isArray(item?.waypoints) ? item.waypoints : [];
      const home = rows.find((r) => r?.is_home === true) ?? rows[0];
      if (home) jumpToEarlyHome(Number(home.lat), Number(home.lon));
    })
    .catch(() => {});
}
