// updateRouteSegments: the solid current leg from the truck onward and the dashed rest, written
// in place into the map's line sources; and the marker dimming that goes with the target.

import { splitRouteSegments } from '../../../../shared/route-segments.js';
import { page } from '../page/state.js';
import { getMap, isMapLoaded, writeRouteLine } from '../map/driven-map.js';
import { waypointMarkers } from '../map/markers.js';
import { currentLeg, nav, targetRecord } from './nav-state.js';

const DASHED_OPACITY = 0.28;
const DIMMED = 0.3;

let remainderShown = null; // the dashed list last written, so a fix does not rewrite it

export function clearRouteLines() {
  writeRouteLine('route-current', []);
  writeRouteLine('route-remainder', []);
  remainderShown = null;
}

export function clearOfflineLines() {
  writeRouteLine('offline-current', []);
  writeRouteLine('offline-remainder', []);
}

export function updateRouteSegments() {
  if (!Array.isArray(page.routeData?.legs) || page.routeData.legs.length === 0) return;
  const legIndex = currentLeg();
  const { current, rest } = splitRouteSegments(page.routeData, legIndex);
  let solid = current;
  if (page.routeStarted && page.lastPosition && current.length >= 2) {
    const [lat, lon] = page.lastPosition;
    const clip = nav.legProgress.clip(current, legIndex, lat, lon, { autoDrive: Boolean(page.autoDriving) });
    if (clip) solid = clip;
  }
  writeRouteLine('route-current', solid.length >= 2 ? solid : []);
  if (remainderShown !== rest || !isMapLoaded()) {
    if (writeRouteLine('route-remainder', rest.length >= 2 ? rest : [])) remainderShown = rest;
    getMap()?.setPaintProperty?.('route-remainder', 'line-opacity', DASHED_OPACITY);
  }
  updateMarkerOpacity();
}

// The target's marker at full strength, every other one faded.
let lastTargetId;
let lastFirstMarker = null; // markers are rebuilt at every route load
export function updateMarkerOpacity() {
  const target = targetRecord();
  const targetId = target ? String(target.id) : null;
  const first = waypointMarkers.values().next().value?.element ?? null;
  if (targetId === lastTargetId && first === lastFirstMarker) return;
  lastTargetId = targetId;
  lastFirstMarker = first;
  for (const entry of waypointMarkers.values()) {
    entry.element.style.opacity = String(String(entry.stopId) === targetId ? 1 : DIMMED);
  }
}
