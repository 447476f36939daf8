// The Live tab: trucks reporting GPS now, on a map refreshed every 10 s while the tab is shown
// (and only then).

import { h } from '../dom.js';
import { escapeHtml } from '../../shared/html.js';
import { setStatus } from '../status.js';
import { colorForTruck } from '../../shared/report-pdf.js';
import { latestSessionByTruck } from '../../shared/dashboard.js';
import { ageMinutes, formatLiveSpeed, legendLine, LIVE_REFRESH_MS, LIVE_WINDOW_MIN, liveLocationRows, liveSpeed, liveStatusText, truckBadgeLetters } from '../../shared/live-trucks.js';
import { truckDisplayName } from '../../shared/reporting.js';
import { readLatestLocations, readTruckSessions } from '../activity/reads.js';
import { createRasterMap } from '../activity/raster-map.js';
import { runLookups, isOnScreen } from '../activity/run-context.js';

export function createLiveTab(app) {
  const { state, client } = app;
  let root;
  let status;
  let legend;
  let mapEl;
  let mapReady = null;
  let timer = null;
  let visible = false;
  let fitted = false;
  let refreshing = false;
  const markers = new Map(); // truck id -> { marker, pinned, fix }

  function ensureMap() {
    if (!mapReady) {
      mapReady = createRasterMap(mapEl, { center: [42.0, -75.0], zoom: 7 }).catch((err) => {
        mapReady = null;
        throw err;
      });
    }
    return mapReady;
  }

  function popupContent(row) {
    return h('div', { class: 'map-popup' },
      h('strong', { style: `color:${row.color}` }, row.name),
      h('div', {}, row.driver),
      h('div', {}, row.speed.estimated ? [formatLiveSpeed(row.speed), ' ', h('span', { class: 'hint' }, '(est.)')] : formatLiveSpeed(row.speed)),
      h('div', {}, `Route ${row.route ?? '—'} • ${row.age}m ago`));
  }

  function placeMarker(L, map, row) {
    let entry = markers.get(row.truckId);
    const icon = L.divIcon({
      className: 'truck-badge-icon',
      html: `<span class="truck-badge" style="background:${row.color}">${escapeHtml(truckBadgeLetters(row.name))}</span>`,
      iconSize: [34, 34],
      iconAnchor: [17, 17],
      popupAnchor: [0, -17],
    });
    if (!entry) {
      const marker = L.marker([row.lat, row.lon], { icon, title: row.name, keyboard: true });
      entry = { marker, pinned: false, fix: null };
      marker.bindPopup('', { closeButton: false, autoClose: false, closeOnClick: false, autoPan: false });
      marker.on('mouseover', () => marker.openPopup());
      marker.on('mouseout', () => {
        if (!entry.pinned) marker.closePopup();
      });
      marker.on('click', () => {
        entry.pinned = !entry.pinned;
        if (entry.pinned) marker.openPopup();
        else marker.closePopup();
      });
      marker.addTo(map);
      markers.set(row.truckId, entry);
    } else {
      entry.marker.setLatLng([row.lat, row.lon]);
      entry.marker.setIcon(icon);
    }
    entry.marker.getElement()?.setAttribute('data-truck-id', row.truckId);
    entry.marker.setPopupContent(popupContent(row));
    return entry;
  }

  async function refresh() {
    if (refreshing) return;
    refreshing = true;
    setStatus(status, 'Updating…');
    try {
      const { L, map } = await ensureMap();
      const nowMs = Date.now();
      const sinceIso = new Date(nowMs - LIVE_WINDOW_MIN * 60000).toISOString();
      const locations = await readLatestLocations(client, sinceIso);
      const truckIds = [...new Set(locations.map((l) => String(l.truck_id)).filter(Boolean))];
      let latest = new Map();
      if (truckIds.length) {
        try {
          latest = latestSessionByTruck(await readTruckSessions(client, truckIds));
        } catch (err) {
          console.warn('Reading the trucks’ runs failed:', err?.message ?? err);
        }
      }
      if (!visible) return;
      const lookups = runLookups(state);
      const live = liveLocationRows(locations, latest, { nowMs });
      const rows = live.map((loc) => {
        const truckId = String(loc.truck_id);
        const previous = markers.get(truckId)?.fix ?? null;
        return {
          truckId,
          lat: Number(loc.lat),
          lon: Number(loc.lon),
          name: truckDisplayName(truckId, lookups.trucksById),
          driver: lookups.driversById.get(String(loc.driver_id))?.name || '—',
          route: loc.route_number,
          color: colorForTruck(truckId),
          age: ageMinutes(loc.recorded_at, nowMs),
          speed: liveSpeed(loc, previous),
          fix: loc,
        };
      });
      const liveIds = new Set(rows.map((r) => r.truckId));
      for (const [id, entry] of markers) {
        if (!liveIds.has(id)) {
          entry.marker.remove();
          markers.delete(id);
        }
      }
      for (const row of rows) placeMarker(L, map, row).fix = row.fix;
      if (rows.length && !fitted) {
        fitted = true;
        map.fitBounds(rows.map((r) => [r.lat, r.lon]), { padding: [40, 40], maxZoom: 14 });
      }
      legend.replaceChildren(...(rows.length
        ? rows.map((r) => h('li', { dataset: { truckId: r.truckId } }, h('span', { class: 'swatch', style: `background:${r.color}` }), legendLine(r)))
        : [h('li', { class: 'empty' }, `No trucks are currently active (no GPS in the last ${LIVE_WINDOW_MIN} min).`)]));
      setStatus(status, liveStatusText(rows.length));
      document.body.dataset.liveRefreshed = String(Date.now());
    } catch (err) {
      console.error('Live refresh failed:', err);
      setStatus(status, 'Update failed', 'error');
    } finally {
      refreshing = false;
    }
  }

  function stop() {
    visible = false;
    if (timer) clearInterval(timer);
    timer = null;
  }

  return {
    id: 'liveMap',
    label: 'Live',
    mount(section) {
      root = section;
      status = h('p', { class: 'status', id: 'live-status', role: 'status' });
      mapEl = h('div', { class: 'live-map', id: 'live-map' });
      legend = h('ul', { class: 'live-legend', id: 'live-legend' });
      section.append(h('div', { class: 'tab-head' }, h('h2', {}, 'Live')), status, mapEl, legend);
    },
    show() {
      if (!isOnScreen(root)) return;
      if (visible) return;
      visible = true;
      void refresh();
      timer = setInterval(() => void refresh(), LIVE_REFRESH_MS);
      mapReady?.then(({ map }) => map.invalidateSize()).catch(() => {});
    },
    hide: stop,
    signOut: stop,
  };
}
