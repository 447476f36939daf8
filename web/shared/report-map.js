// Geometry of report maps: stop labels, bounds, Web Mercator tile math and scale bars. Pure.

import { mercatorX, mercatorY } from './web-mercator.js';

export const METERS_PER_DEG_LAT = 111320;
export const TILE_SIZE = 256;
const SCALE_STEPS_MI = [0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500];
const METERS_PER_MILE = 1609.344;

const finite = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));

export function hasMapCoords(point) {
  if (!point || !finite(point.lat) || !finite(point.lon)) return false;
  return !(Number(point.lat) === 0 && Number(point.lon) === 0);
}

export function boundsForPoints(points) {
  let minLat = Infinity;
  let maxLat = -Infinity;
  let minLon = Infinity;
  let maxLon = -Infinity;
  for (const p of points ?? []) {
    if (!hasMapCoords(p)) continue;
    const lat = Number(p.lat);
    const lon = Number(p.lon);
    if (lat < minLat) minLat = lat;
    if (lat > maxLat) maxLat = lat;
    if (lon < minLon) minLon = lon;
    if (lon > maxLon) maxLon = lon;
  }
  if (minLat === Infinity) return { minLat: 0, maxLat: 0, minLon: 0, maxLon: 0 };
  return { minLat, maxLat, minLon, maxLon };
}

export function padBounds(bounds, { latRatio = 0.1, lonRatio = 0.1, minPad = 0.0008 } = {}) {
  const latPad = Math.max((bounds.maxLat - bounds.minLat) * latRatio, minPad);
  const lonPad = Math.max((bounds.maxLon - bounds.minLon) * lonRatio, minPad);
  return {
    minLat: bounds.minLat - latPad,
    maxLat: bounds.maxLat + latPad,
    minLon: bounds.minLon - lonPad,
    maxLon: bounds.maxLon + lonPad,
  };
}

export function metersPerDegLon(lat) {
  return METERS_PER_DEG_LAT * Math.cos((lat * Math.PI) / 180);
}

export function pickScaleBarMiles(metersPerPixel, targetPx = 100) {
  const covered = (metersPerPixel * targetPx) / METERS_PER_MILE;
  let pick = SCALE_STEPS_MI[0];
  for (const step of SCALE_STEPS_MI) if (step <= 1.25 * covered) pick = step;
  return pick;
}

export function formatScaleBarLabel(miles) {
  if (miles >= 1) return `${Number.isInteger(miles) ? miles : miles.toFixed(1)} mi`;
  return `${Math.round(miles * 5280)} ft`;
}

// Home rows are "H", the others 1, 2, … in route order.
export function labelRouteStops(routeStops) {
  const out = [];
  let n = 0;
  for (const stop of routeStops ?? []) {
    if (!hasMapCoords(stop)) continue;
    const isHome = stop.is_home === true;
    out.push({
      waypointId: stop.waypoint_id ?? stop.id ?? null,
      lat: Number(stop.lat),
      lon: Number(stop.lon),
      label: isHome ? 'H' : String(++n),
      isHome,
      name: String(stop.label ?? stop.nickname ?? '').trim() || String(stop.address ?? '').trim(),
    });
  }
  return out;
}

export function lonLatToWorldPx(lon, lat, zoom) {
  const size = TILE_SIZE * 2 ** zoom;
  return { x: mercatorX(lon) * size, y: mercatorY(lat) * size };
}

export function metersPerPixelAtLat(lat, zoom) {
  return (156543.03392 * Math.cos((lat * Math.PI) / 180)) / 2 ** zoom;
}

function worldBox(bounds, zoom) {
  const nw = lonLatToWorldPx(bounds.minLon, bounds.maxLat, zoom);
  const se = lonLatToWorldPx(bounds.maxLon, bounds.minLat, zoom);
  return { nw, w: se.x - nw.x, h: se.y - nw.y };
}

export function chooseMercatorZoom(bounds, width, height, padding = 16) {
  const drawW = width - 2 * padding;
  const drawH = height - 2 * padding;
  for (let zoom = 18; zoom >= 5; zoom--) {
    const box = worldBox(bounds, zoom);
    if (box.w <= drawW && box.h <= drawH) return zoom;
  }
  return 5;
}

export function mercatorViewport(bounds, width, height, padding = 16) {
  const zoom = chooseMercatorZoom(bounds, width, height, padding);
  const box = worldBox(bounds, zoom);
  const worldW = Math.max(1, box.w);
  const worldH = Math.max(1, box.h);
  const drawW = width - 2 * padding;
  const drawH = height - 2 * padding;
  const fitScale = Math.min(drawW / worldW, drawH / worldH);
  const centerLat = (bounds.minLat + bounds.maxLat) / 2;
  return {
    zoom,
    width,
    height,
    nwX: box.nw.x,
    nwY: box.nw.y,
    worldW,
    worldH,
    fitScale,
    offsetX: (width - worldW * fitScale) / 2,
    offsetY: (height - worldH * fitScale) / 2,
    metersPerPixel: metersPerPixelAtLat(centerLat, zoom) / fitScale,
  };
}

// The camera a vector map library needs to draw exactly `viewport`: the centre of the canvas as
// longitude and latitude, and the zoom in its 512-pixel tiles.
export function cameraForViewport(viewport) {
  const size = TILE_SIZE * 2 ** viewport.zoom;
  const x = viewport.nwX + (viewport.width / 2 - viewport.offsetX) / viewport.fitScale;
  const y = viewport.nwY + (viewport.height / 2 - viewport.offsetY) / viewport.fitScale;
  const lon = (x / size) * 360 - 180;
  const lat = (Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / size))) * 180) / Math.PI;
  return { center: [lon, lat], zoom: viewport.zoom + Math.log2(viewport.fitScale) - Math.log2(512 / TILE_SIZE) };
}

export function projectLatLonMercator(lat, lon, viewport) {
  const p = lonLatToWorldPx(lon, lat, viewport.zoom);
  return {
    x: viewport.offsetX + (p.x - viewport.nwX) * viewport.fitScale,
    y: viewport.offsetY + (p.y - viewport.nwY) * viewport.fitScale,
  };
}

// The tiles under the box; the frame's margins outside it stay the plain background.
export function tileRangeForViewport(viewport) {
  return {
    zoom: viewport.zoom,
    x0: Math.floor(viewport.nwX / TILE_SIZE),
    x1: Math.floor((viewport.nwX + viewport.worldW) / TILE_SIZE),
    y0: Math.floor(viewport.nwY / TILE_SIZE),
    y1: Math.floor((viewport.nwY + viewport.worldH) / TILE_SIZE),
  };
}

export function tileDrawRect(tx, ty, viewport) {
  const size = TILE_SIZE * viewport.fitScale;
  return {
    x: viewport.offsetX + (tx * TILE_SIZE - viewport.nwX) * viewport.fitScale,
    y: viewport.offsetY + (ty * TILE_SIZE - viewport.nwY) * viewport.fitScale,
    w: size,
    h: size,
  };
}

export function collectMapPoints(fixes, routeWaypoints) {
  return [...(fixes ?? []), ...(routeWaypoints ?? [])].filter(hasMapCoords);
}

// A tile address from the raster template: {z}/{x}/{y}, and {s} spread over the mirror hosts.
export function rasterTileUrl(template, z, x, y, subdomains = ['a', 'b', 'c']) {
  const s = subdomains.length ? subdomains[Math.abs(x + y) % subdomains.length] : '';
  return String(template).replace('{z}', z).replace('{x}', x).replace('{y}', y).replace('{s}', s);
}
