// Leaflet maps over the deployment's raster tiles (the `rasterTileUrl` setting), or, when there is
// none and a vector tile server is set (tovrik-server with a region), over its vector tiles drawn
// by the map library as a Leaflet layer. Loaded on first use with their style sheets.

import { loadConfig } from '../../shared/config.js';
import { officeBaseMap, prepareMapStyle } from '../../shared/map-style-hooks.js';
import { DEFAULT_RASTER_TILE_URL } from '../../shared/report-pdf.js';
import { effectiveTheme, readThemeMode } from '../../shared/theme.js';

let leaflet = null;

export async function loadLeaflet() {
  if (!leaflet) {
    if (!document.querySelector('link[data-leaflet]')) {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = new URL('../../vendor/leaflet/leaflet.css', import.meta.url).href;
      link.dataset.leaflet = '';
      document.head.append(link);
    }
    leaflet = import('../../vendor/leaflet/leaflet-src.esm.js').catch((err) => {
      leaflet = null;
      throw err;
    });
  }
  return leaflet;
}

export async function rasterTileTemplate() {
  const config = await loadConfig();
  return typeof config.rasterTileUrl === 'string' && config.rasterTileUrl ? config.rasterTileUrl : DEFAULT_RASTER_TILE_URL;
}

const ATTRIBUTION = '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors';
let vectorPlugin = null;

function addStyleSheet(href, key) {
  if (document.querySelector(`link[data-${key}]`)) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  link.dataset[key] = '';
  document.head.append(link);
}

// The map library and its Leaflet layer. The layer ships as a classic script that finds both
// libraries as globals.
async function loadVectorPlugin(L) {
  vectorPlugin ??= (async () => {
    addStyleSheet(new URL('../../vendor/maplibre-gl/maplibre-gl.css', import.meta.url).href, 'maplibre');
    const maplibregl = await import('../../vendor/maplibre-gl/maplibre-gl.mjs');
    maplibregl.setWorkerUrl(new URL('../../vendor/maplibre-gl/maplibre-gl-worker.mjs', import.meta.url).href);
    globalThis.L ??= L;
    globalThis.maplibregl ??= maplibregl;
    await new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = new URL('../../vendor/leaflet/leaflet-maplibre-gl.js', import.meta.url).href;
      script.onload = resolve;
      script.onerror = () => reject(new Error('map layer script failed to load'));
      document.head.append(script);
    });
    return globalThis.MaplibreGLLeaflet;
  })().catch((err) => {
    vectorPlugin = null;
    throw err;
  });
  return vectorPlugin;
}

async function readStyle(base, { dark }) {
  const res = await fetch(base.styleUrl);
  if (!res.ok) throw new Error(`map style: HTTP ${res.status}`);
  return prepareMapStyle(await res.json(), { tileServer: base.tileServer, dark, scaleLabels: false });
}

const darkTheme = () => effectiveTheme(readThemeMode(), window.matchMedia?.('(prefers-color-scheme: dark)').matches) === 'dark';

// For the trip PDF with no raster tile server: a function drawing the vector map of a camera
// into a canvas of the given size (light, as printed), or null when the raster tiles apply.
export async function vectorBaseMapRenderer() {
  const base = officeBaseMap(await loadConfig(), DEFAULT_RASTER_TILE_URL);
  if (base.kind !== 'vector') return null;
  return async ({ center, zoom }, width, height) => {
    const [maplibregl, style] = await Promise.all([import('../../vendor/maplibre-gl/maplibre-gl.mjs'), readStyle(base, { dark: false })]);
    maplibregl.setWorkerUrl(new URL('../../vendor/maplibre-gl/maplibre-gl-worker.mjs', import.meta.url).href);
    const holder = document.createElement('div');
    Object.assign(holder.style, { position: 'fixed', left: '-10000px', top: '0', width: `${width}px`, height: `${height}px` });
    document.body.append(holder);
    const map = new maplibregl.Map({
      container: holder, style, center, zoom, interactive: false, attributionControl: false, pixelRatio: 1,
      fadeDuration: 0, canvasContextAttributes: { preserveDrawingBuffer: true },
    });
    try {
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('the map did not finish drawing')), 30000);
        map.once('idle', () => {
          clearTimeout(timer);
          resolve();
        });
      });
      const copy = document.createElement('canvas');
      copy.width = width;
      copy.height = height;
      copy.getContext('2d').drawImage(map.getCanvas(), 0, 0, width, height);
      return copy;
    } finally {
      map.remove();
      holder.remove();
    }
  };
}

async function addVectorLayer(L, map, base) {
  const [plugin, style] = await Promise.all([loadVectorPlugin(L), readStyle(base, { dark: darkTheme() })]);
  const layer = new plugin.MaplibreGL({ style, attribution: ATTRIBUTION });
  layer.addTo(map);
  return layer;
}

// A map in `element` over the deployment's base map (raster tiles up to zoom 19, or the vector
// tile server's).
export async function createRasterMap(element, { center = [42, -75], zoom = 7, scale = false } = {}) {
  const [L, config] = await Promise.all([loadLeaflet(), loadConfig()]);
  const base = officeBaseMap(config, DEFAULT_RASTER_TILE_URL);
  const map = L.map(element, { center, zoom, maxZoom: 19 });
  if (base.kind === 'vector') {
    await addVectorLayer(L, map, base).catch((err) => console.warn('[admin] vector map unavailable:', err));
  } else {
    L.tileLayer(base.template, { maxZoom: 19, subdomains: 'abc', attribution: ATTRIBUTION }).addTo(map);
  }
  if (scale) L.control.scale({ imperial: true, metric: false }).addTo(map);
  return { L, map };
}
