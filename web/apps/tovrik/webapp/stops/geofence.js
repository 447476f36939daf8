// The geofence around the target stop: arrival contexts (recomputed when the stops or the route
// line change, never per fix), the driver's bias, the circle on the map and the "Arrive" button.

import {
  ARRIVAL_BIAS_MIN_CHANGE,
  ARRIVAL_BIAS_STORAGE_KEY,
  arrivalButtonText,
  circleAsPolygon,
  clampRadiusBias,
  computeArrivalContexts,
  isBiasAdjusted,
  parseStoredRadiusBias,
  radiusForContext,
} from '../../../../shared/arrival.js';
import { haversineMeters } from '../../../../shared/gps-recording.js';
import { snapToRoute } from '../../../../shared/route-geometry.js';
import { routeObjectOf } from '../../../../shared/driver-route.js';
import { el, on, page } from '../page/state.js';
import { writeArrivalRadius } from '../map/driven-map.js';
import { getDisplayList } from './run-list.js';
import { ARRIVAL_RULES, computeCurbPoints } from '../../../../shared/stop-arrival.js';
import { arrivalRule } from './arrival-check.js';

export const geofence = {
  contexts: new Map(),
  curbs: new Map(), // id -> where the stop meets the route line
  bias: readStoredBias(),
  onRepaint: null, // the radius sheet re-renders here
};

function readStoredBias() {
  try {
    return parseStoredRadiusBias(localStorage.getItem(ARRIVAL_BIAS_STORAGE_KEY));
  } catch {
    return parseStoredRadiusBias(null);
  }
}

const lineOf = (response) => {
  const coords = routeObjectOf(response)?.geometry?.coordinates;
  return Array.isArray(coords) && coords.length >= 2 ? coords : null;
};

const roadSnapMeters = (lat, lon, line) => snapToRoute(lat, lon, line)?.distFromRoute ?? null;

export function recomputeArrivalContexts() {
  const line = lineOf(page.routeData) ?? lineOf(page.cachedRoute);
  geofence.contexts = computeArrivalContexts(page.records, { line, distanceFn: haversineMeters, snapDistanceFn: roadSnapMeters });
  geofence.curbs = computeCurbPoints(page.records, line, snapToRoute);
}

// The stop's curb point: where the truck stands to serve it (the stop itself without a line).
export const curbPointOf = (entry) => (entry ? geofence.curbs.get(String(entry.id)) ?? entry : null);

// A return-home entry uses home's context (it carries home's id).
export const contextOf = (entry) => (entry ? geofence.contexts.get(entry.id) ?? null : null);

export function getStaticArrivalRadiusMeters(entry) {
  return radiusForContext(contextOf(entry), geofence.bias);
}
export const getEffectiveArrivalRadiusMeters = getStaticArrivalRadiusMeters;

export function geofenceTarget() {
  const list = getDisplayList();
  return page.cursor >= 0 && page.cursor < list.length ? list[page.cursor] : null;
}

export function updateArrivalRadiusVisual() {
  const target = geofenceTarget();
  const radius = target ? getEffectiveArrivalRadiusMeters(target) : null;
  // The stop-aware rule measures to the curb point: the circle is drawn where it fires.
  const centre = target && !target.isReturnHome && arrivalRule.rule === ARRIVAL_RULES.STOP ? curbPointOf(target) : target;
  const circle = centre ? circleAsPolygon(centre.lat, centre.lon, radius) : null;
  writeArrivalRadius({ type: 'FeatureCollection', features: circle ? [circle] : [] });
  const button = el('nav-arrive');
  if (button) {
    button.textContent = arrivalButtonText(circle ? radius : null);
    button.classList.toggle('bias-adjusted', isBiasAdjusted(geofence.bias));
  }
  geofence.onRepaint?.();
}

export function setArrivalRadiusBias(value, { persist = true, redraw = true } = {}) {
  const next = clampRadiusBias(value);
  if (Math.abs(next - geofence.bias) < ARRIVAL_BIAS_MIN_CHANGE) return;
  geofence.bias = next;
  if (persist) {
    try {
      localStorage.setItem(ARRIVAL_BIAS_STORAGE_KEY, String(next));
    } catch {
      // the bias stays in memory
    }
  }
  if (redraw) updateArrivalRadiusVisual();
}

export function wireGeofence() {
  const refresh = () => {
    recomputeArrivalContexts();
    updateArrivalRadiusVisual();
  };
  on('route-loaded', refresh);
  on('route-cached', refresh);
  on('route-reordered', refresh);
  on('map-loaded', updateArrivalRadiusVisual);
}
