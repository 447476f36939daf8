// One run opened inline in the Reports tab: head with the exports, metrics, the driven path on a
// raster map with the route's stops, and the per-stop pickup table.

import { h } from '../dom.js';
import { setStatus } from '../status.js';
import { colorForTruck, countPathJumps, drawablePathSegments, tripPathMapMaxLegM } from '../../shared/report-pdf.js';
import { formatDuration, reportFigures, stopExtrasLabel } from '../../shared/reporting.js';
import { collectMapPoints, labelRouteStops } from '../../shared/report-map.js';
import { createRasterMap } from './raster-map.js';
import { localDateTime } from './run-context.js';

const when = (iso) => localDateTime(iso, { year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
const timeOf = (iso) => localDateTime(iso, { hour: 'numeric', minute: '2-digit' });

const NO_STOPS = 'No per-stop data recorded for this run.';
const BACKFILLED = ' This is a historical run reconstructed from GPS — per-stop logging did not work before this release.';

function statusPill(status) {
  return h('span', { class: `run-status ${status.cls}` }, status.label);
}

// Returns { element, destroy() }. actions: onBack, onCsv(report), onPdf(report, statusEl).
export function renderReportDetail(report, { onBack, onCsv, onPdf, nowMs = Date.now() }) {
  const s = report.session;
  const f = reportFigures(report, { nowMs });
  const exportStatus = h('p', { class: 'status', id: 'report-export-status', role: 'status' });
  const mapStatus = h('p', { class: 'status', id: 'report-map-status', role: 'status' });
  const mapEl = h('div', { class: 'report-map', id: 'report-map' });
  const mapBox = h('div', { class: 'report-map-box' }, mapEl);
  const markerByWaypoint = new Map();
  const rowByWaypoint = new Map();
  let map = null;
  let destroyed = false;

  const fullScreen = h('button', { type: 'button', class: 'small', id: 'report-map-full' }, 'Full screen');
  const setFull = (on) => {
    mapBox.classList.toggle('full', on);
    fullScreen.textContent = on ? 'Exit full screen' : 'Full screen';
    map?.invalidateSize();
  };
  fullScreen.addEventListener('click', () => setFull(!mapBox.classList.contains('full')));
  const onKey = (event) => {
    if (event.key === 'Escape' && mapBox.classList.contains('full')) setFull(false);
  };
  document.addEventListener('keydown', onKey);
  mapBox.append(fullScreen);

  function focusStop(waypointId, { zoom = true } = {}) {
    for (const row of rowByWaypoint.values()) row.classList.remove('focused');
    for (const { marker } of markerByWaypoint.values()) marker.getElement()?.classList.remove('focused');
    const entry = markerByWaypoint.get(String(waypointId));
    const row = rowByWaypoint.get(String(waypointId));
    if (row) {
      row.classList.add('focused');
      row.scrollIntoView?.({ block: 'nearest' });
    }
    if (!entry || !map) return;
    entry.marker.getElement()?.classList.add('focused');
    if (zoom) {
      map.setView(entry.marker.getLatLng(), Math.max(14, map.getZoom()));
      entry.marker.openPopup();
    }
  }

  const metric = (label, value) => h('div', { class: 'metric' }, h('span', { class: 'metric-label' }, label), h('span', { class: 'metric-value' }, value));
  const metrics = h('div', { class: 'metrics', id: 'report-metrics' },
    metric('Started', when(s.started_at)),
    metric('Ended', s.ended_at ? when(s.ended_at) : '—'),
    metric('Duration', formatDuration(f.durationMin)),
    metric('Mileage', `${f.miles.toFixed(2)} mi`),
    metric('GPS fixes', String(f.gpsFixes)),
    metric('Stops serviced', f.stopsText),
    metric('Stops skipped', String(f.stopsSkipped)),
    metric('Extra gallons', String(f.extraGallons)),
    metric('Nothing out', String(f.nothingOut)),
  );

  let stopsBlock;
  if (report.stops.length) {
    const body = report.stops.map((stop) => {
      const nothing = stop.outcome === 'nothing_out';
      const row = h('tr', { tabindex: '0', dataset: { waypointId: String(stop.waypointId ?? '') } },
        h('td', {}, h('span', { class: 'stop-chip' }, stop.stopLabel)),
        h('td', {}, timeOf(stop.recordedAt)),
        h('td', {}, stop.customerName),
        h('td', {}, stop.address),
        h('td', {}, nothing ? h('span', { class: 'nothing-out' }, 'Nothing out') : 'Collected'),
        h('td', { class: 'num' }, stopExtrasLabel(stop)),
        h('td', { class: 'pre' }, stop.waypointNotes),
        h('td', { class: 'pre' }, stop.note ?? ''),
      );
      const activate = () => focusStop(stop.waypointId);
      row.addEventListener('click', activate);
      row.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          activate();
        }
      });
      if (stop.waypointId) rowByWaypoint.set(String(stop.waypointId), row);
      return row;
    });
    stopsBlock = h('table', { class: 'data-table stop-table', id: 'report-stops' },
      h('thead', {}, h('tr', {}, ...['Stop', 'Time', 'Customer', 'Address', 'Outcome', 'Extras', 'Stop notes', 'Driver note'].map((t) => h('th', {}, t)))),
      h('tbody', {}, body));
  } else {
    stopsBlock = h('p', { class: 'empty', id: 'report-stops' }, NO_STOPS + (s.end_reason === 'backfilled' ? BACKFILLED : ''));
  }

  const pdfButton = h('button', { type: 'button', id: 'report-pdf', class: 'primary' }, 'Download PDF');
  pdfButton.addEventListener('click', async () => {
    pdfButton.disabled = true;
    try {
      await onPdf(report, exportStatus);
    } finally {
      pdfButton.disabled = false;
    }
  });
  const element = h('div', { class: 'report-detail', id: 'report-detail' },
    h('div', { class: 'detail-head' },
      h('button', { type: 'button', id: 'report-back', onclick: onBack }, '← Back to runs'),
      h('div', { class: 'detail-actions' }, pdfButton,
        h('button', { type: 'button', id: 'report-csv', onclick: () => onCsv(report, exportStatus) }, 'Download CSV')),
    ),
    exportStatus,
    h('h3', { class: 'detail-title', id: 'report-title' }, `${report.truckName} · Route ${s.route_number ?? '—'}`, s.is_simulation ? h('span', { class: 'badge sim' }, 'SIM') : null),
    h('p', { class: 'detail-sub' }, `Driver: ${report.driverName} · `, statusPill(f.status)),
    h('section', { class: 'report-section' }, h('h4', {}, 'Route path'), mapStatus, mapBox),
    metrics,
    h('section', { class: 'report-section' }, h('h4', {}, 'Stops'), stopsBlock),
  );

  async function drawMap() {
    const fixes = report.gpsFixes ?? [];
    const stops = labelRouteStops(report.routeWaypoints);
    if (!fixes.length && !stops.length) {
      setStatus(mapStatus, 'No GPS path recorded for this run.');
      mapBox.hidden = true;
      return;
    }
    const maxLeg = tripPathMapMaxLegM(Boolean(s.is_simulation));
    const segments = drawablePathSegments(fixes, { isSimulation: Boolean(s.is_simulation) });
    if (!segments.length && !stops.length) {
      setStatus(mapStatus, 'Not enough GPS points to draw a path.');
      mapBox.hidden = true;
      return;
    }
    const points = segments.reduce((n, seg) => n + seg.length, 0);
    const jumps = countPathJumps(fixes, maxLeg);
    setStatus(mapStatus, `${points} GPS fix(es)${jumps > 0 ? ` · ${jumps} teleport jump(s) hidden` : ''} · ${stops.length} route stop(s) on map`);
    let created;
    try {
      created = await createRasterMap(mapEl, { scale: true });
    } catch (err) {
      console.error('The map widget could not load:', err);
      setStatus(mapStatus, 'Map unavailable.');
      return;
    }
    if (destroyed) {
      created.map.remove();
      return;
    }
    const { L } = created;
    map = created.map;
    const color = colorForTruck(s.truck_id);
    for (const segment of segments) {
      L.polyline(segment.map((p) => [p.lat, p.lon]), { color, weight: 3, opacity: 0.28 }).addTo(map);
    }
    if (segments.length) {
      const first = segments[0][0];
      const lastSeg = segments[segments.length - 1];
      const last = lastSeg[lastSeg.length - 1];
      const endPoint = (p, fill, word) => L.circleMarker([p.lat, p.lon], { radius: 6, color: '#ffffff', weight: 1.5, fillColor: fill, fillOpacity: 1 })
        .bindPopup(() => popupBody(report.truckName, `${word}: ${when(p.recorded_at)}`)).addTo(map);
      endPoint(first, '#22c55e', 'Start');
      endPoint(last, '#ef4444', 'End');
    }
    const servicedAt = new Map(report.stops.filter((st) => st.waypointId).map((st) => [String(st.waypointId), st.recordedAt]));
    for (const stop of stops) {
      const key = String(stop.waypointId);
      const serviced = servicedAt.has(key);
      const icon = L.divIcon({
        className: `stop-marker ${serviced ? 'serviced' : 'unserviced'}${stop.isHome ? ' home' : ''}`,
        html: `<span>${stop.label}</span>`,
        iconSize: [28, 28],
        iconAnchor: [14, 14],
        popupAnchor: [0, -14],
      });
      const customer = report.stops.find((st) => String(st.waypointId) === key)?.customerName;
      const name = stop.name || (customer && customer !== '—' ? customer : '—');
      const line = serviced ? `Serviced: ${timeOf(servicedAt.get(key))}` : stop.isHome ? '' : 'Not serviced this run';
      const marker = L.marker([stop.lat, stop.lon], { icon, keyboard: true, title: `Stop ${stop.label}` })
        .bindPopup(() => popupBody(`Stop ${stop.label}`, name, line)).addTo(map);
      marker.on('click', () => {
        if (serviced) focusStop(key, { zoom: false });
        else {
          for (const { marker: m } of markerByWaypoint.values()) m.getElement()?.classList.remove('focused');
          marker.getElement()?.classList.add('focused');
        }
      });
      markerByWaypoint.set(key, { marker, serviced });
    }
    const bounds = collectMapPoints(segments.flat(), stops).map((p) => [Number(p.lat), Number(p.lon)]);
    if (bounds.length) map.fitBounds(bounds, { padding: [48, 48] });
    element.dataset.mapReady = 'true';
  }

  void drawMap();
  return {
    element,
    destroy() {
      destroyed = true;
      document.removeEventListener('keydown', onKey);
      map?.remove();
      map = null;
    },
  };
}

function popupBody(title, ...lines) {
  return h('div', { class: 'map-popup' }, h('strong', {}, title), ...lines.filter(Boolean).map((line) => h('div', {}, line)));
}
