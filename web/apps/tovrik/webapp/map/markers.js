// Stop markers (numbered dots in service colours) and the truck's arrow.

import { formatWaypointLabel, HOME_COLOR } from '../../../../shared/driver-route.js';
import { hasAlert } from '../../../../shared/waypoint-alerts.js';
import { getMap, newMarker } from './driven-map.js';
import { createStopMarkerLayer } from './stop-marker-layer.js';

// id -> { element, color, label, stopId }: the directions dim all but the target.
export const waypointMarkers = new Map();
let stopLayer = null;
let userMarker = null;

function markerElement(record, index) {
  const dot = document.createElement('div');
  dot.className = `stop-marker${record.isHome ? ' home' : ''}${hasAlert(record.alert) ? ' has-alert' : ''}`;
  dot.style.background = record.isHome ? HOME_COLOR : record.markerBackground;
  dot.textContent = record.isHome ? 'H' : String(index);
  dot.title = formatWaypointLabel(record);
  return dot;
}

// _rebuildWaypointMarkers
export function rebuildWaypointMarkers(records) {
  waypointMarkers.clear();
  const placed = [];
  records.forEach((record, index) => {
    if (!Number.isFinite(record.lat) || !Number.isFinite(record.lon)) return;
    const element = markerElement(record, index);
    placed.push({ element, lon: record.lon, lat: record.lat });
    waypointMarkers.set(String(record.id ?? `i${index}`), {
      element, color: element.style.background, label: element.textContent, stopId: record.id,
    });
  });
  const map = getMap();
  if (!map) return;
  stopLayer ??= createStopMarkerLayer(map);
  stopLayer.set(placed);
}

export function setMarkerOpacity(stopId, opacity) {
  const entry = waypointMarkers.get(String(stopId));
  if (entry) entry.element.style.opacity = String(opacity);
}

function arrowElement() {
  const wrap = document.createElement('div');
  wrap.className = 'user-marker';
  wrap.innerHTML = `<span class="user-pulse"></span><svg width="40" height="48" viewBox="0 0 40 48" aria-hidden="true">
    <path d="M20 3 L36 44 L20 34 L4 44 Z" fill="#3b82f6" stroke="#ffffff" stroke-width="2.5" stroke-linejoin="round"/></svg>`;
  return wrap;
}

// The arrow turns with the map and stays upright to the viewport.
export function placeUserMarker(lat, lon) {
  const map = getMap();
  if (!map) return null;
  if (!userMarker) {
    userMarker = newMarker(arrowElement()).setRotationAlignment('map').setPitchAlignment('viewport');
    userMarker.setLngLat([lon, lat]).addTo(map);
  } else {
    userMarker.setLngLat([lon, lat]);
  }
  return userMarker;
}

export function turnUserMarker(course) {
  if (userMarker && Number.isFinite(course)) userMarker.setRotation(course);
}

export const hasUserMarker = () => Boolean(userMarker);
