// Stop service joined to the page: arrival, the pickup popup and keypad, any-order navigation,
// saved progress and route completion.
//
// Emits: 'stop-advanced', 'cursor-jumped', 'route-completed', 'keypad-photo', 'simulation-stop'. Listens to: 'route-loaded', 'route-started', 'route-cached',
// 'route-reordered', 'map-loaded', 'fix-accepted', 'arrival-check-due'.

import { on } from '../page/state.js';
import { renderWaypointList } from '../ui/stop-list.js';
import { persistProgress, restorePersistedProgress } from './progress.js';
import { wireGeofence } from './geofence.js';
import { wireRadiusSheet } from './radius-sheet.js';
import { wireArrivalCheck } from './arrival-check.js';
import { wireArrivedButton } from './arrived-button.js';
import { wireRunStopList } from './stop-list.js';
import { wireKeypad } from './keypad.js';
import { advanceToNextStop, completeRoute } from './advance.js';

export function wireStops() {
  // First: the restored cursor and set are what every later 'route-loaded' listener sees.
  on('route-loaded', restorePersistedProgress);
  on('route-started', () => {
    persistProgress();
    renderWaypointList();
  });
  wireRunStopList();
  wireGeofence();
  wireRadiusSheet();
  wireArrivalCheck();
  wireArrivedButton();
  wireKeypad();
  Object.assign(window, { advanceToNextStop, completeRoute });
}
