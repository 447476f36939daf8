// Leaflet maps over the deployment's raster tiles (the `rasterTileUrl` setting), loaded on first
// use with their style sheet.

import { loadConfig } from '../../shared/config.js';
import { DEFAULT_RASTER_TILE_URL } from '../../shared/report-pdf.js';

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

// A map in `element` with the standard raster tiles up to zoom 19.
export async function createRasterMap(element, { center = [42, -75], zoom = 7, scale = false } = {}) {
  const [L, template] = await Promise.all([loadLeaflet(), rasterTileTemplate()]);
  const map = L.map(element, { center, zoom });
  L.tileLayer(template, {
    maxZoom: 19,
    subdomains: 'abc',
    attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors',
  }).addTo(map);
  if (scale) L.control.scale({ imperial: true, metric: false }).addTo(map);
  return { L, map };
}
