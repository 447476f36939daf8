// The trip PDF's parts: truck colours, the drawn path split at GPS jumps, the stop-table layout,
// and the map image drawn from raster tiles. The drawing takes its canvas and tile loader from
// the caller, so it runs in a page and under test alike.

import { haversineMeters, MAX_LEG_M, MAX_LEG_SIMULATION_M } from './reporting.js';
import {
  boundsForPoints, cameraForViewport, collectMapPoints, formatScaleBarLabel, labelRouteStops, mercatorViewport, padBounds,
  pickScaleBarMiles, projectLatLonMercator, rasterTileUrl, tileDrawRect, tileRangeForViewport,
} from './report-map.js';

export const TRUCK_COLORS = ['#ef4444', '#3b82f6', '#22c55e', '#a855f7', '#f59e0b', '#06b6d4', '#ec4899', '#84cc16'];
export const NO_TRUCK_COLOR = '#64748b';
export const PDF_PAGE_MARGIN_PT = 36;
export const MAP_BACKGROUND = '#e8e4dc';
export const DEFAULT_RASTER_TILE_URL = 'https://tile.openstreetmap.org/{z}/{x}/{y}.png';

export function colorForTruck(truckId) {
  if (truckId === null || truckId === undefined || truckId === '') return NO_TRUCK_COLOR;
  const text = String(truckId);
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return TRUCK_COLORS[h % TRUCK_COLORS.length];
}

export function tripPathMapMaxLegM(isSimulation) {
  return isSimulation ? MAX_LEG_SIMULATION_M : MAX_LEG_M;
}

const finite = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));

// A leg longer than maxLegM is a "teleport": the path is cut there rather than drawn across.
export function splitPathAtJumps(fixes, maxLegM) {
  const points = (fixes ?? [])
    .filter((f) => f && finite(f.lat) && finite(f.lon))
    .map((f) => ({ lat: Number(f.lat), lon: Number(f.lon), recorded_at: f.recorded_at ?? null }));
  if (points.length === 0) return [];
  if (points.length === 1) return [[points[0]]];
  const segments = [];
  let current = [points[0]];
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    if (haversineMeters(a.lat, a.lon, b.lat, b.lon) > maxLegM) {
      segments.push(current);
      current = [];
    }
    current.push(b);
  }
  segments.push(current);
  return segments.filter((s) => s.length >= 2);
}

// The legs hidden as teleports, for the map's status line (a run whose every leg is a jump draws
// nothing, and still says how many it hid).
export function countPathJumps(fixes, maxLegM) {
  const points = (fixes ?? []).filter((f) => f && finite(f.lat) && finite(f.lon));
  let jumps = 0;
  for (let i = 1; i < points.length; i++) {
    if (haversineMeters(Number(points[i - 1].lat), Number(points[i - 1].lon), Number(points[i].lat), Number(points[i].lon)) > maxLegM) jumps++;
  }
  return jumps;
}

export function drawablePathSegments(fixes, { isSimulation = false } = {}) {
  return splitPathAtJumps(fixes, tripPathMapMaxLegM(isSimulation)).filter((s) => s.length >= 2);
}

export function stopTableColumnStyles(contentWidthPt) {
  const fixed = { stop: 28, time: 72, customer: 76, outcome: 56, extras: 64, stopNotes: 112, driverNote: 100 };
  const others = Object.values(fixed).reduce((a, b) => a + b, 0);
  return {
    0: { cellWidth: fixed.stop, halign: 'center' },
    1: { cellWidth: fixed.time },
    2: { cellWidth: fixed.customer },
    3: { cellWidth: Math.max(100, contentWidthPt - others) },
    4: { cellWidth: fixed.outcome },
    5: { cellWidth: fixed.extras, halign: 'right' },
    6: { cellWidth: fixed.stopNotes },
    7: { cellWidth: fixed.driverNote },
  };
}

export const PDF_TABLE_BW = Object.freeze({
  theme: 'grid',
  headStyles: { fillColor: [255, 255, 255], textColor: [0, 0, 0], lineColor: [0, 0, 0], lineWidth: 0.5, fontStyle: 'bold' },
  bodyStyles: { textColor: [0, 0, 0], lineColor: [190, 190, 190], lineWidth: 0.25 },
  alternateRowStyles: { fillColor: [248, 248, 248] },
  styles: { fontSize: 8, cellPadding: 3, overflow: 'linebreak', valign: 'top' },
});

const SUMMARY_WIDTHS_PCT = [15, 15, 9, 10, 9, 12, 9, 10, 11];

export function summaryColumnStyles(contentWidthPt) {
  return Object.fromEntries(SUMMARY_WIDTHS_PCT.map((pct, i) => [i, { cellWidth: (contentWidthPt * pct) / 100 }]));
}

function loadDefaultImage(url, timeoutMs = 5000) {
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(() => resolve(null), timeoutMs);
    img.crossOrigin = 'anonymous';
    img.onload = () => { clearTimeout(timer); resolve(img); };
    img.onerror = () => { clearTimeout(timer); resolve(null); };
    img.src = url;
  });
}

function defaultCanvas(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function circle(ctx, x, y, r, fill, stroke, lineWidth) {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.fillStyle = fill;
  ctx.fill();
  ctx.lineWidth = lineWidth;
  ctx.strokeStyle = stroke;
  ctx.stroke();
}

// The run's path over raster tiles. Tiles load one after another; a tile that cannot be had is
// left as the plain background and counted, so a missing tile never costs the report its map.
// `baseMap` (camera, width, height) draws the ground instead, from vector tiles: it resolves an
// image of the whole canvas (a failure leaves the plain background, counted as one tile).
// Resolves { dataUrl, tiles, failedTiles }, with dataUrl null when there is no path to draw.
export async function renderTripPathMap(fixes, {
  truckId = null,
  isSimulation = false,
  routeWaypoints = [],
  servicedWaypointIds = [],
  width = 1200,
  height = 420,
  tileUrl = DEFAULT_RASTER_TILE_URL,
  createCanvas = defaultCanvas,
  loadImage = loadDefaultImage,
  baseMap = null,
} = {}) {
  const segments = drawablePathSegments(fixes, { isSimulation });
  if (segments.length === 0) return { dataUrl: null, tiles: 0, failedTiles: 0 };
  const stops = labelRouteStops(routeWaypoints);
  const bounds = padBounds(boundsForPoints(collectMapPoints(segments.flat(), stops)));
  const view = mercatorViewport(bounds, width, height, 16);
  const canvas = createCanvas(width, height);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = MAP_BACKGROUND;
  ctx.fillRect(0, 0, width, height);

  const range = tileRangeForViewport(view);
  let tiles = 0;
  let failedTiles = 0;
  if (baseMap) {
    tiles = 1;
    try {
      ctx.drawImage(await baseMap(cameraForViewport(view), width, height), 0, 0, width, height);
    } catch {
      failedTiles = 1;
    }
  }
  for (let ty = range.y0; !baseMap && ty <= range.y1; ty++) {
    for (let tx = range.x0; tx <= range.x1; tx++) {
      tiles++;
      const rect = tileDrawRect(tx, ty, view);
      let image = null;
      try {
        image = await loadImage(rasterTileUrl(tileUrl, range.zoom, tx, ty));
      } catch {
        image = null;
      }
      try {
        if (!image) throw new Error('no tile');
        ctx.drawImage(image, rect.x, rect.y, rect.w, rect.h);
      } catch {
        failedTiles++;
        ctx.fillStyle = MAP_BACKGROUND;
        ctx.fillRect(rect.x, rect.y, rect.w, rect.h);
      }
    }
  }

  ctx.save();
  ctx.globalAlpha = 0.9;
  ctx.strokeStyle = colorForTruck(truckId);
  ctx.lineWidth = Math.max(3, width / 220);
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  for (const segment of segments) {
    ctx.beginPath();
    segment.forEach((p, i) => {
      const { x, y } = projectLatLonMercator(p.lat, p.lon, view);
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    });
    ctx.stroke();
  }
  ctx.restore();

  const serviced = new Set((servicedWaypointIds ?? []).map(String));
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.font = 'bold 10px Helvetica, Arial, sans-serif';
  for (const stop of stops) {
    const { x, y } = projectLatLonMercator(stop.lat, stop.lon, view);
    const done = stop.waypointId !== null && serviced.has(String(stop.waypointId));
    circle(ctx, x, y, 11, done ? '#1d4ed8' : '#ffffff', done ? '#1e3a8a' : '#64748b', 1.5);
    ctx.fillStyle = done ? '#ffffff' : '#111827';
    ctx.fillText(stop.label, x, y);
  }

  const first = segments[0][0];
  const lastSegment = segments[segments.length - 1];
  const last = lastSegment[lastSegment.length - 1];
  const start = projectLatLonMercator(first.lat, first.lon, view);
  const end = projectLatLonMercator(last.lat, last.lon, view);
  circle(ctx, start.x, start.y, 7, '#22c55e', '#ffffff', 1.5);
  circle(ctx, end.x, end.y, 7, '#ef4444', '#ffffff', 1.5);

  const miles = pickScaleBarMiles(view.metersPerPixel, 90);
  const length = (miles * 1609.344) / view.metersPerPixel;
  const right = width - 12;
  const left = right - length;
  const baseY = height - 22;
  ctx.strokeStyle = '#111827';
  ctx.fillStyle = '#111827';
  ctx.lineWidth = 2;
  ctx.beginPath();
  ctx.moveTo(left, baseY);
  ctx.lineTo(right, baseY);
  ctx.moveTo(left, baseY - 4);
  ctx.lineTo(left, baseY + 4);
  ctx.moveTo(right, baseY - 4);
  ctx.lineTo(right, baseY + 4);
  ctx.stroke();
  ctx.font = '10px Helvetica, Arial, sans-serif';
  ctx.textBaseline = 'alphabetic';
  ctx.fillText(formatScaleBarLabel(miles), (left + right) / 2, baseY - 5);

  return { dataUrl: canvas.toDataURL('image/jpeg', 0.92), tiles, failedTiles };
}

export async function renderTripPathMapDataUrl(fixes, options = {}) {
  return (await renderTripPathMap(fixes, options)).dataUrl;
}

// The wordmark as a PNG; null without a canvas (the PDF then writes the name in Helvetica).
export async function renderTovrikLogoDataUrl({ fontSize = 26, createCanvas = defaultCanvas, fontTimeoutMs = 1500 } = {}) {
  if (typeof document === 'undefined' && createCanvas === defaultCanvas) return null;
  const font = `700 ${fontSize}px Comfortaa, sans-serif`;
  try {
    if (globalThis.document?.fonts?.load) {
      await Promise.race([document.fonts.load(font), new Promise((resolve) => setTimeout(resolve, fontTimeoutMs))]);
    }
  } catch {
    // fall back to sans-serif
  }
  const probe = createCanvas(1, 1).getContext('2d');
  if (!probe) return null;
  probe.font = font;
  const textWidth = Math.ceil(probe.measureText('tovrik').width);
  const canvas = createCanvas(textWidth + 6, fontSize + 10);
  const ctx = canvas.getContext('2d');
  ctx.font = font;
  ctx.fillStyle = '#000000';
  ctx.textBaseline = 'top';
  ctx.fillText('tovrik', 3, 4);
  return canvas.toDataURL('image/png');
}
