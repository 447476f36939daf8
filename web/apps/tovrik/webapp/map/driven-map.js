// The MapLibre map the truck drives on: the carried style, no hand interaction, and the page's
// own route and geofence layers. Sources are written only after the map has loaded.

import * as maplibregl from '../../../../vendor/maplibre-gl/maplibre-gl.mjs';
import { prepareMapStyle } from '../../../../shared/map-style-hooks.js';
import { ROUTE_COLOR } from '../../../../shared/driver-route.js';
import { emit } from '../page/state.js';
import { changeMap } from './map-hold.js';
import { SolidLineLayer } from './solid-line-layer.js';

maplibregl.setWorkerUrl(new URL('../../../../vendor/maplibre-gl/maplibre-gl-worker.mjs', import.meta.url).href);

const STYLE_URL = new URL('../map-style-bright.json', import.meta.url);
export const HAND_HANDLERS = ['dragPan', 'scrollZoom', 'doubleClickZoom', 'touchZoomRotate', 'keyboard', 'dragRotate', 'touchPitch'];

const EMPTY_LINE = { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [] } };
const EMPTY_COLLECTION = { type: 'FeatureCollection', features: [] };
const ROUND = { 'line-cap': 'round', 'line-join': 'round' };
const REMAINDER_PAINT = { 'line-color': ROUTE_COLOR, 'line-width': 6, 'line-opacity': 0.28, 'line-dasharray': [3.75, 3.75] };
const CURRENT_LINE = { color: ROUTE_COLOR, width: 9, opacity: 1 };
// The dashed rest changes at a stop, the solid current leg at every fix: the solid lines are the
// page's own layers, drawn in the frame after a write (see solid-line-layer.js).
const DASHED_SOURCES = ['route-remainder', 'offline-remainder'];
const solidLines = new Map();

let map = null;
let loaded = false;
let loadedWaiters = [];

export const getMap = () => map;
export const isMapLoaded = () => loaded;

export function whenMapLoaded() {
  return loaded ? Promise.resolve(map) : new Promise((resolve) => loadedWaiters.push(resolve));
}

async function readStyle(config, dark) {
  const response = await fetch(STYLE_URL);
  const style = await response.json();
  return prepareMapStyle(style, { tileServer: config.tileServer ?? '', dark });
}

// The dashed lines are cut into tiles no finer than zoom 14 (about 0.2 m per tile unit) and
// drawn enlarged above it: a write costs the map's worker a few tile jobs, not a dozen.
const LINE_MAX_ZOOM = 14;

function addOwnLayers() {
  for (const id of DASHED_SOURCES) map.addSource(id, { type: 'geojson', data: EMPTY_LINE, maxzoom: LINE_MAX_ZOOM });
  map.addSource('arrival-radius', { type: 'geojson', data: EMPTY_COLLECTION });
  map.addLayer({ id: 'route-remainder', type: 'line', source: 'route-remainder', layout: ROUND, paint: REMAINDER_PAINT });
  map.addLayer({ id: 'offline-remainder', type: 'line', source: 'offline-remainder', layout: ROUND, paint: REMAINDER_PAINT });
  for (const id of ['route-current', 'offline-current']) {
    const layer = new SolidLineLayer(id, CURRENT_LINE);
    map.addLayer(layer);
    solidLines.set(id, layer);
  }
  map.addLayer({ id: 'arrival-radius-fill', type: 'fill', source: 'arrival-radius', paint: { 'fill-color': '#00ff88', 'fill-opacity': 0.1 } });
  map.addLayer({
    id: 'arrival-radius-outline', type: 'line', source: 'arrival-radius',
    paint: { 'line-color': '#00ff88', 'line-width': 2, 'line-opacity': 0.6, 'line-dasharray': [2, 2] },
  });
}

export async function createDrivenMap({ config, dark }) {
  let style;
  try {
    style = await readStyle(config, dark);
  } catch (err) {
    // Without its style the map still carries the route and the markers.
    console.warn('[driver] map style unreadable:', err);
    style = { version: 8, sources: {}, layers: [{ id: 'background', type: 'background', paint: { 'background-color': dark ? '#07111f' : '#f8f4f0' } }] };
  }
  map = new maplibregl.Map({
    container: 'map',
    style,
    center: [-95, 39],
    zoom: 3,
    bearing: 0,
    pitch: 0,
    attributionControl: false,
    ...Object.fromEntries(HAND_HANDLERS.map((h) => [h, false])),
  });
  map.on('error', (event) => console.warn('[driver] map:', event?.error?.message ?? event));
  // The page's layers go in as soon as the style is parsed: the map's full 'load' waits for
  // sprites, glyphs and tiles, which a dead tile server never delivers.
  map.once('style.load', () => {
    addOwnLayers();
    loaded = true;
    for (const resolve of loadedWaiters) resolve(map);
    loadedWaiters = [];
    emit('map-loaded', map);
  });
  return map;
}

export function newMarker(element) {
  return new maplibregl.Marker({ element, anchor: 'center' });
}

// points: [lat, lon] pairs. Dropped before the map has loaded.
export function writeRouteLine(sourceId, points) {
  if (!loaded) return false;
  const solid = solidLines.get(sourceId);
  if (solid) {
    changeMap(`line:${sourceId}`, () => solid.setPoints(points ?? []));
    return true;
  }
  const coordinates = (points ?? []).map(([lat, lon]) => [lon, lat]);
  map.getSource(sourceId)?.setData({ type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates } });
  return true;
}

// Whether the map has drawn a route line as last written.
export function isRouteLineDrawn(sourceId) {
  const solid = solidLines.get(sourceId);
  return solid ? solid.isDrawn() : Boolean(map?.isSourceLoaded(sourceId));
}

// A route line as last written, as [lon, lat] pairs.
export async function readRouteLine(sourceId) {
  const solid = solidLines.get(sourceId);
  if (solid) return solid.points.map(([lat, lon]) => [lon, lat]);
  const data = await map?.getSource(sourceId)?.getData();
  return data?.geometry?.coordinates ?? [];
}

export function clearRouteLine(sourceId) {
  return writeRouteLine(sourceId, []);
}

export function writeArrivalRadius(geojson) {
  if (!loaded) return false;
  map.getSource('arrival-radius')?.setData(geojson ?? EMPTY_COLLECTION);
  return true;
}
