// The route editor's map: Home, one numbered marker per visible stop in its service colours, the
// road line from the routing server or dashed straight legs when it does not answer.

import { loadConfig } from '../shared/config.js';
import { DEFAULT_CENTER, DEFAULT_ZOOM, HOME_COLOR, ROUTE_LINE_COLOR, roadLineFromAnswer, roadLinePoints, roadLineUrl } from '../shared/route-map-plan.js';
import { hasUsableCoordinates, isHomeUsable } from '../shared/route-stops.js';
import { serviceColorsBackground } from '../shared/customer-view.js';
import { createRasterMap } from './activity/raster-map.js';

const escapeHtml = (text) => String(text ?? '').replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

// One map kept across editor renders: the element moves with the aside, the layers are redrawn.
export function createRouteMap() {
  const element = document.createElement('div');
  element.className = 'route-map';
  element.id = 'route-map';
  let ready = null;
  let drawn = 0;
  let drawnKey = null;

  // stops: [{ id, lat, lon, number, colors, label }]. isCurrent(): still the open route.
  async function draw({ home, stops, isCurrent, onStopClick }) {
    const withCoords = stops.filter((s) => hasUsableCoordinates(s.lat, s.lon));
    if (!isHomeUsable(home) && !withCoords.length) {
      drawn++;
      drawnKey = null;
      element.hidden = true;
      return;
    }
    element.hidden = false;
    ready ??= createRasterMap(element, { center: DEFAULT_CENTER, zoom: DEFAULT_ZOOM }).then(({ L, map }) => ({ L, map, layer: L.layerGroup().addTo(map) }));
    const { L, map, layer } = await ready;
    map.invalidateSize();
    // Every editor render asks again; a picture drawn (or being drawn) is not rebuilt for nothing.
    const key = JSON.stringify([home?.name, home?.address, home?.lat, home?.lon, withCoords]);
    if (key === drawnKey) return;
    drawnKey = key;
    const mine = ++drawn;
    layer.clearLayers();
    const bounds = [];
    const pin = (lat, lon, html, background, title, onClick) => {
      const icon = L.divIcon({ className: 'route-pin', html: `<span style="background:${background}">${html}</span>`, iconSize: [22, 22] });
      const m = L.marker([lat, lon], { icon, title }).addTo(layer);
      if (title) m.bindTooltip(escapeHtml(title));
      if (onClick) m.on('click', onClick);
      bounds.push([lat, lon]);
    };
    if (isHomeUsable(home)) pin(Number(home.lat), Number(home.lon), 'H', HOME_COLOR, home.name || 'Home');
    for (const s of withCoords) {
      pin(Number(s.lat), Number(s.lon), escapeHtml(s.number ?? '–'), serviceColorsBackground(s.colors), s.label, () => onStopClick?.(s.id));
    }
    if (bounds.length === 1) map.setView(bounds[0], 15);
    else map.fitBounds(L.latLngBounds(bounds).pad(0.15));

    const points = roadLinePoints(home, withCoords);
    if (points.length < 2) return;
    const { osrmUrl } = await loadConfig();
    let line = null;
    try {
      const url = roadLineUrl(osrmUrl, points);
      const response = url ? await fetch(url) : null;
      line = response?.ok ? roadLineFromAnswer(await response.json()) : null;
    } catch {
      line = null;
    }
    // An answer for a route no longer open, or overtaken by a newer drawing, is dropped.
    if (mine !== drawn) return;
    if (!isCurrent()) {
      drawnKey = null;
      return;
    }
    if (line) L.polyline(line, { color: ROUTE_LINE_COLOR, weight: 5, opacity: 0.85 }).addTo(layer);
    else {
      for (let i = 1; i < points.length; i++) {
        L.polyline([points[i - 1], points[i]], { color: ROUTE_LINE_COLOR, weight: 4, opacity: 0.5, dashArray: '8,8' }).addTo(layer);
      }
    }
  }

  return { element, draw };
}
