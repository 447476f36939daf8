// loadUserWaypoints: the route's stops online (else the offline copy), today's stops by the
// cadence rules, the waypoint records, markers, list and route line, the sync status, then the
// GO gate. Each step waits only for the one before it, never for a fixed delay.

import {
  buildWaypointRecords,
  contextLineText,
  hasLegs,
  routeDisplayName,
  routeInfoText,
  routeObjectOf,
  stopsDueToday,
} from '../../../../shared/driver-route.js';
import { emit, el, page, setText } from '../page/state.js';
import { fetchRouteOnline, readOfflineCopy, saveForOffline } from './fetch-route.js';
import { cacheRouteForSession, drawRoute, requestRoute } from './route-drawing.js';
import { rebuildWaypointMarkers } from '../map/markers.js';
import { centerOnHomeOrGps } from '../map/camera.js';
import { renderWaypointList } from '../ui/stop-list.js';
import { presentRouteStartPrompt } from '../ui/go-gate.js';
import { computeSyncStatus } from './readiness.js';

async function fetchEither(r) {
  const { flags, client } = page;
  try {
    const online = await fetchRouteOnline(client, { routeNumber: r, driverId: flags.driverId, truckId: flags.truckId });
    // The copy is written while the route is drawn; the sync status takes what was committed.
    return { ...online, offline: false, copy: saveForOffline(r, online) };
  } catch (err) {
    console.warn('[driver] online route load failed:', err?.message ?? err);
  }
  const stored = await readOfflineCopy(r);
  return stored ? { ...stored, offline: true } : null;
}

function applyRouteMeta(r, { meta, osrmResponse, offline }) {
  page.routeNumber = r;
  page.routeName = routeDisplayName(meta.name, r);
  page.routeNotes = String(meta.notes ?? '').trim();
  el('route-notes-btn').hidden = page.routeNotes === '';
  page.offlineLoad = offline;
  page.driverName = meta.driverName ?? '';
  page.truckName = meta.truckName ?? '';

  page.routeData = null;
  if (osrmResponse) {
    page.routeData = osrmResponse;
    page.routeRemaining = 0; // a full-route response
    cacheRouteForSession(r, osrmResponse);
  } else if (Array.isArray(meta.polyline_coords) && meta.polyline_coords.length > 1) {
    cacheRouteForSession(r, {
      code: 'Ok',
      routes: [{ distance: 0, duration: 0, legs: [], geometry: { type: 'LineString', coordinates: meta.polyline_coords } }],
    });
  }
  page.tileBbox = meta.tile_bbox ?? null;
}

function resetRun(rows) {
  page.routeStarted = false;
  page.cursor = 0;
  page.serviced = new Set();
  page.records = buildWaypointRecords(rows);
  rebuildWaypointMarkers(page.records);
}

// The whole load; a successful in-app sync runs it again. The gate opens once the sync status
// is known, so it never offers GO for a route that is not ready.
export async function loadUserWaypoints() {
  const r = page.flags.routeNumber;
  const loaded = await fetchEither(r);
  if (!loaded) {
    console.warn('[driver] No offline data available for route', r);
    document.documentElement.dataset.routeLoad = 'empty';
    emit('route-empty', r);
  }
  const shown = loaded ? showRoute(r, loaded) : false;
  const copy = await loaded?.copy;
  performance.mark('driver-copy-known'); // for the benchmark's breakdown
  await computeSyncStatus({ copy });
  if (shown) presentRouteStartPrompt();
  return Boolean(loaded);
}

// True when stops are on the page.
function showRoute(r, loaded) {
  applyRouteMeta(r, loaded);
  const context = { driverName: page.driverName, truckName: page.truckName, offline: loaded.offline };
  setText('driver-truck-info', contextLineText(context));
  if (loaded.rows.length === 0) {
    resetRun([]);
    renderWaypointList();
    document.documentElement.dataset.routeLoad = 'loaded';
    emit('route-loaded', { offline: loaded.offline });
    return false;
  }

  const today = stopsDueToday(loaded.rows, loaded.meta.weekdays, new Date());
  setText('driver-truck-info', contextLineText({ ...context, ...today }));
  resetRun(today.rows);
  emit('route-loaded', { offline: loaded.offline }); // progress restore, arrival signals, reorder snapshot
  renderWaypointList();

  if (hasLegs(page.routeData)) {
    drawRoute(routeObjectOf(page.routeData));
    setText('route-info', routeInfoText(page.routeData));
  } else {
    requestRoute();
  }
  // Also while a route is still being computed: the driver sees home, not the continent.
  centerOnHomeOrGps();
  // The bar's first update; it stays visible from here on.
  el('directions-bar').hidden = false;
  document.documentElement.dataset.routeLoad = 'loaded';
  emit('route-drawn');
  navigator.storage?.persist?.().catch(() => {});
  performance.mark('driver-route-shown');
  return true;
}
