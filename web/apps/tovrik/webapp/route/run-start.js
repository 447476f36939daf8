// What the page itself does when GO starts a run; session, progress, directions and simulation
// join through the same 'route-started' event.

import { on, page } from '../page/state.js';
import { renderWaypointList } from '../ui/stop-list.js';
import { showHud, updateStopHud } from '../map/heads-up.js';
import { centerOnHomeOrGps, setMapViewMode, view } from '../map/camera.js';

export function wireRunStart() {
  on('route-started', () => {
    renderWaypointList();
    showHud(true);
    updateStopHud();
    if (page.lastPosition && !page.flags.simulation) {
      if (view.mode === 'auto') centerOnHomeOrGps(true);
      setMapViewMode('auto');
    }
  });
}
