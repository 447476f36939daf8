// The sidebar's stop list in display order (customer stops, then the return home). The any-order
// navigation module takes over rows, states and jumps; this draws the plain list.

import { escapeHtml } from '../../../../shared/html.js';
import { formatWaypointLabel, HOME_COLOR, ROUTE_COLOR } from '../../../../shared/driver-route.js';
import { el, page } from '../page/state.js';

// Customer stops in order, then a copy of home as the return-home entry.
export function displayList(records) {
  const home = records.find((r) => r.isHome);
  const stops = records.filter((r) => !r.isHome);
  return home && records.length >= 2 ? [...stops, { ...home, isReturnHome: true }] : stops;
}

let renderer = null;
export function setStopListRenderer(fn) {
  renderer = fn;
}

function rowHtml(entry, index) {
  const home = entry.isReturnHome;
  const label = formatWaypointLabel(entry);
  const chip = home ? 'H' : String(index + 1);
  const color = home ? HOME_COLOR : entry.markerBackground || ROUTE_COLOR;
  const nickname = !home && entry.nickname ? `<strong>${escapeHtml(entry.nickname)}</strong> (${escapeHtml(entry.address || label)})` : '';
  const text = home ? '<strong>Home</strong>' : nickname || escapeHtml(label);
  const state = [index === page.cursor ? 'current' : '', page.serviced.has(entry.id) && !home ? 'completed' : '', home ? 'home' : ''].join(' ');
  const alert = !home && entry.alert ? `<span class="row-alert">${escapeHtml(entry.alert)}</span>` : '';
  const notes = !home && entry.notes ? `<span class="row-notes">${escapeHtml(entry.notes)}</span>` : '';
  return `<button type="button" class="stop-row ${state}" data-index="${index}" data-id="${escapeHtml(entry.id)}"
    title="${escapeHtml(entry.name)}" aria-label="${escapeHtml(`Stop ${chip}: ${entry.name || label}`)}">
    <span class="stop-chip" style="background:${escapeHtml(color)}">${chip}</span>
    <span class="stop-text"><span class="stop-name">${text}</span>${alert}${notes}</span></button>`;
}

// renderWaypointList
export function renderWaypointList() {
  if (renderer) return renderer();
  const list = el('waypoint-list');
  if (page.records.length === 0) {
    list.innerHTML = '<p class="empty-list">No waypoints loaded</p>';
    return;
  }
  list.innerHTML = displayList(page.records).map(rowHtml).join('');
}
