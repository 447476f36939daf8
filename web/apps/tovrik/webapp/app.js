// The driver app: start-up in a fixed order; every concern lives in its own page module.

import { requireTeamSession } from '../../../shared/team-auth.js';
import { applyTheme } from '../../../shared/theme.js';
import { loadConfig } from '../../../shared/config.js';
import { createTeamClient, leaveForTeamLogin } from '../../../shared/supabase.js';
import { readDriverUrl } from '../../../shared/driver-route.js';
import { TOVRIK_VERSION } from '../../../shared/version.js';
import { animateTitleLetters } from '../../../shared/title-letters.js';
import { el, page, setText } from './page/state.js';
import { returnToRouteList } from './page/leave.js';
import { drawModeChrome } from './ui/mode-chrome.js';
import { createDrivenMap } from './map/driven-map.js';
import { startRotationLoop, wireCamera } from './map/camera.js';
import { startGpsStatusTimer, wireHud } from './map/heads-up.js';
import { collapseSidebar, wireSidebar } from './ui/sidebar.js';
import { wireConfigSheet } from './ui/config-sheet.js';
import { wireVersionPanel } from './ui/version-panel.js';
import { showRouteNotesPopup, wireRouteNotes } from './ui/route-notes.js';
import { presentRouteStartPrompt, startRoute } from './ui/go-gate.js';
import { jumpToCachedHome } from './route/early-home.js';
import { loadUserWaypoints } from './route/load-route.js';
import { computeSyncStatus } from './route/readiness.js';
import { wireRunStart } from './route/run-start.js';
import { startGpsSources } from './gps/sources.js';
import { wireDirections } from './directions/wire-directions.js';
import { wireStops } from './stops/wire-stops.js';
import { _flushOrQueue, drainNow, startDrainSchedule } from './run/run-data.js';
import { wireRouteSession } from './run/route-session.js';
import { wireLocationUploads } from './run/location-upload.js';
import { wireSyncNow } from './sync/sync-now.js';
import { warmOfflineStore } from './offline-store.js';

// The benchmark reads the time the page's modules took to arrive.
performance.mark('driver-start');
// 1. Without a team session the gate leaves for the login page and nothing below runs.
page.session = requireTeamSession('../../../login/');

// 2. Theme. (Update checks join here.)
const theme = applyTheme();

// 3. URL flags and the mode chrome.
page.flags = readDriverUrl(location.search);
drawModeChrome(page.flags);
Object.assign(window, { startRoute, restartRoute: startRoute, returnToRouteList, showRouteNotesPopup });
window.__tovrikRouteActive = false;
animateTitleLetters(el('app-title'));

// 4. The data client; a refused token sends the device to sign in, but never in the middle of a run.
// The device's store opens meanwhile: the route load writes or reads its copy there.
warmOfflineStore();
page.config = await loadConfig();
page.client = createTeamClient(page.config, { onTokenRefused: () => { if (!page.routeStarted) leaveForTeamLogin(); } });

// 5. The map and the version badge.
const map = await createDrivenMap({ config: page.config, dark: theme === 'dark' });
setText('app-version', `v${TOVRIK_VERSION}`);
map.on('click', () => { if (!page.routeStarted && page.records.length > 0) presentRouteStartPrompt(); });

// 6. Rotation loop, the "Stops" button, the GPS status every second.
startRotationLoop();
wireHud({ collapseSidebar });
startGpsStatusTimer();
wireCamera();
wireSidebar();
wireConfigSheet();
wireRunStart();

// 7. (The simulation panel joins here.)

// 8. The stored route's home, before the route load.
jumpToCachedHome(page.flags.routeNumber);

// 9. Positions: geolocation, and the saved serial port now and again shortly after.
// Run data (sessions, fixes, pickups) leaves the page only through _flushOrQueue.
page.writeRunData = _flushOrQueue;
wireRouteSession();
wireLocationUploads();
void startDrainSchedule();
// Hooks for the debug overlay and tests.
Object.assign(window, { __tovrikDrainOutbox: drainNow, __tovrikPage: page });
startGpsSources();

// 10. Controls.
wireVersionPanel();
wireRouteNotes();
wireSyncNow();
wireDirections();
wireStops();

// 11. The route as soon as the page is wired, then the sync status that sets the CONFIG colour,
// then the GO gate (all inside the load).
void loadUserWaypoints();

// 12.
window.addEventListener('online', () => computeSyncStatus());
window.addEventListener('offline', () => computeSyncStatus());
