// The camera: AUTO follows the truck from behind and above, MANUAL lets the driver browse, and
// the first framing puts the view on the truck or home once.

import { AUTO_ZOOM_LEVEL, followPadding, nextBearing } from '../../../../shared/driven-map-view.js';
import { page, setText } from '../page/state.js';
import { getMap, HAND_HANDLERS } from './driven-map.js';

const RESIZE_REFRAME_MS = 120;
const BROWSE_HANDLERS = ['dragPan', 'scrollZoom', 'doubleClickZoom', 'touchZoomRotate', 'keyboard'];

export const view = {
  mode: 'auto',
  targetBearing: 0,
  firstFramingDone: false,
  autoDriveStopped: false, // simulation sets this while its auto-drive is paused
};

export function setFollowView(lat, lon) {
  const map = getMap();
  if (!map || view.mode !== 'auto' || !Number.isFinite(lat) || !Number.isFinite(lon)) return;
  const padding = followPadding(window.innerHeight);
  try {
    map.jumpTo({ center: [lon, lat], zoom: AUTO_ZOOM_LEVEL, padding });
  } catch {
    map.jumpTo({ center: [lon, lat], zoom: AUTO_ZOOM_LEVEL });
  }
}

// Called at every fix: an unchanged pitch costs the map no extra move.
export function setDrivePerspective(on) {
  const map = getMap();
  const pitch = on ? 45 : 0;
  if (map && map.getPitch() !== pitch) map.setPitch(pitch);
}

export function setMapViewMode(mode) {
  const map = getMap();
  view.mode = mode === 'manual' ? 'manual' : 'auto';
  setText('map-view-toggle', view.mode === 'auto' ? 'AUTO' : 'MANUAL');
  if (!map) return;
  if (view.mode === 'manual') {
    view.targetBearing = 0;
    map.setBearing(0);
    map.setPadding({ top: 0, bottom: 0, left: 0, right: 0 });
    map.setPitch(0);
    for (const h of BROWSE_HANDLERS) map[h]?.enable();
    map.touchZoomRotate?.disableRotation?.();
    return;
  }
  for (const h of HAND_HANDLERS) map[h]?.disable();
  setDrivePerspective(!(page.flags?.simulation && view.autoDriveStopped));
  if (page.lastPosition) setFollowView(...page.lastPosition);
}

// Runs once unless forced: the truck when known, else home (else the first record).
export function centerOnHomeOrGps(force = false) {
  const map = getMap();
  if (!map || (view.firstFramingDone && !force)) return;
  let target = null;
  if (page.lastPosition) target = page.lastPosition;
  else {
    const home = page.records.find((r) => r.isHome) ?? page.records[0];
    if (home && Number.isFinite(home.lat) && Number.isFinite(home.lon)) target = [home.lat, home.lon];
  }
  if (!target) return;
  view.firstFramingDone = true;
  map.jumpTo({ center: [target[1], target[0]], zoom: AUTO_ZOOM_LEVEL, padding: { top: 0, bottom: 0, left: 0, right: 0 } });
}

// The cached home, read before the route load: only when nothing better framed the view yet.
export function jumpToEarlyHome(lat, lon) {
  const map = getMap();
  if (!map || view.firstFramingDone || page.lastPosition) return;
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return;
  map.jumpTo({ center: [lon, lat], zoom: AUTO_ZOOM_LEVEL });
}

export function fitToPoints(latLonPoints, padding = 50) {
  const map = getMap();
  const points = (latLonPoints ?? []).filter(([a, b]) => Number.isFinite(a) && Number.isFinite(b));
  if (!map || points.length < 2) return;
  const lats = points.map((p) => p[0]);
  const lons = points.map((p) => p[1]);
  map.fitBounds([[Math.min(...lons), Math.min(...lats)], [Math.max(...lons), Math.max(...lats)]], { padding, duration: 0 });
}

// Positions set only the target; every animation frame eases the bearing 15 % of the way, and
// a map that shows the target is left alone.
export function startRotationLoop() {
  const step = () => {
    const map = getMap();
    if (map && view.mode !== 'manual') {
      const next = nextBearing(map.getBearing(), view.targetBearing);
      if (next !== null) map.setBearing(next);
    }
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

export function wireCamera() {
  document.getElementById('map-view-toggle').addEventListener('click', () => {
    setMapViewMode(view.mode === 'auto' ? 'manual' : 'auto');
  });
  let resizeTimer = null;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (view.mode === 'auto' && page.lastPosition) setFollowView(...page.lastPosition);
    }, RESIZE_REFRAME_MS);
  });
}
