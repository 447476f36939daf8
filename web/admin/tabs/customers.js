// The Customers tab: the customer list with its search, and one customer opened: contact fields,
// recent pickups, stop proofs, the schedule, and the waypoint rows with their services and flags.

import {
  clientContact,
  filterClients,
  nextNewClientName,
  serviceColorsBackground,
  waypointBadges,
  waypointPill,
  waypointServiceColors,
} from '../../shared/customer-view.js';
import { normalizeAlert, ALERT_MAX_LENGTH } from '../../shared/waypoint-alerts.js';
import { activeStopNumbers, hasUsableCoordinates, routeDisplayName, routeStopIds } from '../../shared/route-stops.js';
import { scheduleIndex, scheduleSummary } from '../../shared/schedule-views.js';
import { TABLES } from '../state.js';
import { h } from '../dom.js';
import { setStatus } from '../status.js';
import { anyServiceOn, forgetServicePanels, openServicePanel, persistServiceEntries, readServiceControls, renderServiceControls } from '../service-controls.js';
import { attachAddressAutocomplete, ensurePickerMap, geocodeText, loadLeaflet } from '../address-field.js';
import { pickupsPanel, proofsPanel } from '../customer-history.js';
import { mountCalendarView } from '../calendar-view.js';
import { waypointSaveError } from '../../shared/new-stop.js';
import { seasonControls } from '../season-controls.js';

const NO_ADDRESS = 'Click to set address';
const SAVE_DELAY_MS = 120;
const HIGHLIGHT_MS = 2000;
const month = () => new Date().getMonth() + 1;
const key = (id) => String(id);

export function createCustomersTab(app) {
  const { state, client } = app;
  let root;
  let toolbar;
  let search;
  let customerStatus = null;
  // Per page: the open address editor, picked coordinates by waypoint, the new row's draft.
  state.customerAddrEditorWpId ??= null;
  const picked = new Map();
  let newDraft = null; // { label, address, notes, alert, services: Map|null }
  let clientDraftName = '';
  let pointerOnMap = null;
  let pendingHighlight = null;

  const customerOf = (id) => state.clients.find((c) => key(c.id) === key(id)) ?? null;
  const waypointsOf = (customerId) => state.waypoints.filter((w) => key(w.customer_id) === key(customerId));

  // ---- customers ---------------------------------------------------------------------------

  function openClient(id) {
    state.selectedClientId = id;
    state.customerAddrEditorWpId = null;
    state.calendarHighlightRoute = null;
    newDraft = null;
    render();
  }

  function newClient() {
    clientDraftName = nextNewClientName(state.clients);
    openClient('new');
    const input = root.querySelector('#client-name');
    input?.focus();
    input?.select();
  }

  async function saveClient() {
    const els = detailFields();
    const name = (els.name.value || clientDraftName).trim();
    if (!name) {
      setStatus(customerStatus, 'Customer name is required.', 'error');
      return;
    }
    setStatus(customerStatus, 'Saving...');
    const row = { name, phone: els.phone.value.trim(), email: els.email.value.trim(), notes: els.notes.value.trim(), active: true };
    const isNew = state.selectedClientId === 'new';
    const result = isNew
      ? await client.from(TABLES.clients).insert(row).select('id').single()
      : await client.from(TABLES.clients).update(row).eq('id', state.selectedClientId);
    if (result.error) {
      console.error('Customer save failed:', result.error);
      setStatus(customerStatus, 'Customer save failed.', 'error');
      return;
    }
    if (isNew) state.selectedClientId = result.data.id;
    await app.reload();
    setStatus(customerStatus, 'Customer saved.', 'success');
  }

  async function deleteClient() {
    const id = state.selectedClientId;
    if (id == null || id === 'new') return;
    if (waypointsOf(id).length) {
      setStatus(customerStatus, 'Delete blocked: remove this customer\'s waypoints first.', 'error');
      return;
    }
    if (!app.confirm('Delete this customer?')) return;
    const { error } = await client.from(TABLES.clients).delete().eq('id', id);
    if (error) {
      console.error('Customer delete failed:', error);
      setStatus(customerStatus, 'Customer delete failed.', 'error');
      return;
    }
    state.selectedClientId = null;
    await app.reload();
  }

  function detailFields() {
    return {
      name: root.querySelector('#client-name'),
      phone: root.querySelector('#client-phone'),
      email: root.querySelector('#client-email'),
      notes: root.querySelector('#client-notes'),
    };
  }

  // ---- waypoints -----------------------------------------------------------------------------

  function rowOf(id) {
    return root.querySelector(`.wp-row[data-waypoint-id="${CSS.escape(key(id))}"]`);
  }

  function rowStatus(id, text, kind) {
    const line = rowOf(id)?.querySelector('.wp-status');
    setStatus(line, text, kind);
    // A message of a closed editor would be lost: the customer's line shows it too.
    if (kind === 'error' && (!line || line.offsetParent === null)) setStatus(customerStatus, text, kind);
  }

  async function republishAll() {
    try {
      await app.publishAllRoutes();
      return true;
    } catch (err) {
      setStatus(customerStatus, `Saved, but publishing the routes failed: ${err.message}. The next save publishes again.`, 'error');
      return false;
    }
  }

  async function saveInlineWaypoint(id) {
    const isNew = id === 'new';
    const row = rowOf(id);
    if (!row) return;
    if (state.selectedClientId == null || state.selectedClientId === 'new') {
      rowStatus(id, 'Save the customer first.', 'error');
      return;
    }
    const stored = isNew ? null : state.waypoints.find((w) => key(w.id) === key(id));
    const label = row.querySelector('.wp-label').value.trim();
    if (!label) {
      rowStatus(id, 'Label is required.', 'error');
      return;
    }
    const editorAddress = row.querySelector('.wp-address')?.value.trim();
    const lineAddress = row.querySelector('.wp-address-line .addr-text')?.textContent.trim();
    const address = editorAddress || lineAddress || '';
    if (!address || address === NO_ADDRESS) {
      rowStatus(id, 'Address is required.', 'error');
      return;
    }
    const services = readServiceControls(row);
    if (!anyServiceOn(services)) {
      rowStatus(id, 'Enable at least one service to save this waypoint.', 'error');
      return;
    }
    const notesField = row.querySelector('.wp-notes');
    const alertField = row.querySelector('.wp-alert');
    const notes = notesField ? notesField.value.trim() : String(stored?.notes ?? newDraft?.notes ?? '').trim();
    const alert = normalizeAlert(alertField ? alertField.value : (stored?.alert ?? newDraft?.alert));
    rowStatus(id, 'Saving...');

    let coords = picked.get(key(id)) ?? null;
    if (!coords && stored && address === String(stored.address ?? '').trim() && hasUsableCoordinates(stored.lat, stored.lon)) {
      coords = { lat: Number(stored.lat), lon: Number(stored.lon) };
    }
    if (!coords) {
      const found = await geocodeText(address);
      if (!found) {
        rowStatus(id, 'Could not geocode address.', 'error');
        return;
      }
      coords = { lat: found.lat, lon: found.lon };
    }
    const values = {
      customer_id: state.selectedClientId, label, address, lat: coords.lat, lon: coords.lon, notes, alert, active: true,
      needs_geocode: !hasUsableCoordinates(coords.lat, coords.lon),
    };
    const written = isNew
      ? await client.from(TABLES.waypoints).insert(values).select('id').single()
      : await client.from(TABLES.waypoints).update(values).eq('id', id);
    if (written.error) {
      console.error('Waypoint save failed:', written.error);
      rowStatus(id, waypointSaveError(written.error), 'error');
      return;
    }
    const waypointId = isNew ? written.data.id : id;
    await persistServiceEntries(client, waypointId, services);
    picked.delete(key(id));
    if (isNew) newDraft = null;
    await app.reload();
    if (await republishAll()) rowStatus(waypointId, 'Waypoint saved.', 'success');
  }

  async function deleteWaypoint(id) {
    if (!app.confirm('Delete this waypoint? It will also be removed from every route that uses it.')) return;
    const routes = [...new Set(state.routeWaypoints.filter((l) => key(l.waypoint_id) === key(id)).map((l) => Number(l.route_number)))];
    const { error } = await client.from(TABLES.waypoints).delete().eq('id', id);
    if (error) {
      console.error('Waypoint delete failed:', error);
      setStatus(customerStatus, 'Delete failed.', 'error');
      return;
    }
    await app.reload();
    try {
      for (const n of routes) await app.publishRoute(n);
    } catch (err) {
      setStatus(customerStatus, `Waypoint deleted, but publishing failed: ${err.message}. The next save publishes again.`, 'error');
    }
  }

  // One field written; the routes publish it at their next publish.
  async function writeFlag(id, values) {
    const { error } = await client.from(TABLES.waypoints).update(values).eq('id', id);
    if (error) {
      console.error('Saving the waypoint failed:', error);
      return;
    }
    await app.reload();
  }

  // Leaving a field saves the row, unless focus moved within the row's editor or its map is held.
  function scheduleSave(id) {
    setTimeout(() => {
      const editor = rowOf(id)?.querySelector('.wp-editor');
      if (editor && editor.contains(document.activeElement)) return;
      if (pointerOnMap === key(id)) return;
      void saveInlineWaypoint(id);
    }, SAVE_DELAY_MS);
  }

  function routeContext(w, index, numbers) {
    const routes = index.routesByWaypoint.get(key(w.id)) ?? [];
    if (!routes.length) {
      return h('div', { class: 'wp-routes' }, h('button', { type: 'button', class: 'small link-button', onclick: () => app.showTab('routes') }, 'Open a route'));
    }
    return h('div', { class: 'wp-routes' }, routes.map((n) => {
      const route = index.routeByNumber.get(n);
      const stop = numbers(n, w.id);
      return h('button', { type: 'button', class: 'small link-button', onclick: () => app.openRouteInEditor(n, w.id) }, `${routeDisplayName(route)}${stop ? ` · stop ${stop}` : ''}`);
    }));
  }

  function addressEditor(id, w) {
    const draft = id === 'new' ? newDraft : null;
    const address = h('input', { type: 'text', class: 'wp-address', value: draft?.address ?? w?.address ?? '', placeholder: 'Street address' });
    const notes = h('textarea', { class: 'wp-notes', rows: 2 }, draft?.notes ?? w?.notes ?? '');
    const alert = h('input', { type: 'text', class: 'wp-alert', maxlength: ALERT_MAX_LENGTH, value: draft?.alert ?? w?.alert ?? '', placeholder: 'Alert — shown red to the driver on arrival' });
    const mapBox = h('div', { class: 'picker-map' });
    const addressBox = h('span', { class: 'search-box' }, address);
    attachAddressAutocomplete(address, {
      onChange: () => {
        picked.delete(key(id));
        if (draft) draft.address = address.value;
      },
      onPick: (hit) => {
        picked.set(key(id), { lat: hit.lat, lon: hit.lon });
        if (draft) draft.address = hit.address;
        if (id !== 'new') void saveInlineWaypoint(id);
        else void ensurePickerMap(mapBox, { lat: hit.lat, lon: hit.lon, home: state.home });
      },
    });
    if (draft) {
      notes.addEventListener('input', () => { draft.notes = notes.value; });
      alert.addEventListener('input', () => { draft.alert = alert.value; });
    } else {
      for (const field of [notes, alert]) field.addEventListener('blur', () => scheduleSave(id));
    }
    mapBox.addEventListener('pointerdown', () => { pointerOnMap = key(id); });
    for (const type of ['pointerup', 'pointercancel']) window.addEventListener(type, () => { if (pointerOnMap === key(id)) pointerOnMap = null; });
    const start = picked.get(key(id)) ?? (w && hasUsableCoordinates(w.lat, w.lon) ? { lat: w.lat, lon: w.lon } : null);
    setTimeout(() => void ensurePickerMap(mapBox, {
      lat: start?.lat, lon: start?.lon, home: state.home,
      onPick: (hit) => {
        picked.set(key(id), { lat: hit.lat, lon: hit.lon });
        address.value = hit.address;
        if (draft) draft.address = hit.address;
        if (id !== 'new') void saveInlineWaypoint(id);
      },
    }), 60);
    return h('div', { class: 'wp-editor' },
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Address'), addressBox),
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Notes'), notes),
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Alert'), alert),
      mapBox);
  }

  function waypointRow(w, index, numbers) {
    const id = key(w.id);
    const entries = state.waypointServices.filter((e) => key(e.waypoint_id) === id);
    const label = h('input', { type: 'text', class: 'wp-label', value: w.label ?? '', 'aria-label': 'Label' });
    label.addEventListener('blur', () => scheduleSave(id));
    const open = key(state.customerAddrEditorWpId) === id;
    const flag = (text, field, cls) => {
      const box = h('input', { type: 'checkbox', class: cls, checked: w[field] === true });
      box.addEventListener('change', () => void writeFlag(w.id, { [field]: box.checked }));
      return h('label', { class: 'check small' }, box, text);
    };
    const row = h('div', { class: `wp-row${w.needs_geocode === true ? ' needs-geocode' : ''}${w.is_inactive === true ? ' inactive' : ''}`, dataset: { waypointId: id } },
      h('div', { class: 'wp-head' },
        h('span', { class: 'wp-chip', style: `background: ${serviceColorsBackground(waypointServiceColors(w.id, state.waypointServices, state.services))}` }, 'W'),
        label,
        h('button', { type: 'button', class: 'small danger wp-delete', 'aria-label': 'Delete waypoint', onclick: () => void deleteWaypoint(w.id) }, '✕')),
      h('button', {
        type: 'button', class: 'wp-address-line link-button',
        onclick: () => {
          state.customerAddrEditorWpId = open ? null : id;
          render();
        },
      }, h('span', { class: 'addr-text' }, w.address || NO_ADDRESS),
      ...waypointBadges(w, month()).map((b) => h('span', { class: `badge ${b.kind}${b.dim ? ' dim' : ''}` }, b.text))),
      h('div', { class: 'wp-schedule hint' }, scheduleSummary(index, w.id, numbers)),
      renderServiceControls({ view: 'customers', waypointId: id, services: state.services, entries, onChange: () => void saveInlineWaypoint(id) }),
      routeContext(w, index, numbers),
      h('div', { class: 'wp-flags' }, flag('Needs geocode', 'needs_geocode', 'geocode-toggle'), flag('Inactive', 'is_inactive', 'inactive-toggle'), seasonControls(w, (values) => void writeFlag(w.id, values))),
      open ? addressEditor(id, w) : null,
      h('p', { class: 'status wp-status', role: 'status' }));
    return row;
  }

  function newWaypointRow() {
    const draft = newDraft;
    const label = h('input', { type: 'text', class: 'wp-label', value: draft.label ?? '', placeholder: 'Label', 'aria-label': 'Label' });
    label.addEventListener('input', () => { draft.label = label.value; });
    const controls = renderServiceControls({
      view: 'customers', waypointId: 'new', services: state.services, entries: [], draft: draft.services, isNew: true,
      onChange: () => { draft.services = readServiceControls(controls); },
    });
    return h('div', { class: 'wp-row new', dataset: { waypointId: 'new' } },
      h('div', { class: 'wp-head' }, h('span', { class: 'wp-chip' }, 'W'), label),
      h('button', { type: 'button', class: 'wp-address-line link-button', disabled: true }, h('span', { class: 'addr-text' }, draft.address || NO_ADDRESS)),
      controls,
      addressEditor('new', null),
      h('div', { class: 'form-actions' },
        h('button', { type: 'button', class: 'primary wp-create', onclick: () => void saveInlineWaypoint('new') }, 'Create'),
        h('button', { type: 'button', class: 'wp-cancel', onclick: () => { newDraft = null; picked.delete('new'); render(); } }, '✕')),
      h('p', { class: 'status wp-status', role: 'status' }));
  }

  // ---- drawing -------------------------------------------------------------------------------

  function renderList() {
    toolbar.hidden = false;
    const clients = filterClients({ clients: state.clients, waypoints: state.waypoints, entries: state.waypointServices, services: state.services }, state.clientSearchQuery);
    root.replaceChildren(...(clients.length
      ? clients.map((c) => h('button', { type: 'button', class: 'list-row client-row', dataset: { clientId: key(c.id) }, onclick: () => openClient(c.id) },
        h('span', { class: 'row-main' }, h('span', { class: 'row-title' }, c.name || '—'), h('span', { class: 'row-sub' }, clientContact(c))),
        h('span', { class: 'pill' }, waypointPill(waypointsOf(c.id), month()))))
      : [h('p', { class: 'empty' }, 'No customers found.')]));
  }

  function renderDetail() {
    toolbar.hidden = true;
    void loadLeaflet(); // the picker maps open faster once it is here
    const isNew = state.selectedClientId === 'new';
    const c = isNew ? { name: clientDraftName } : customerOf(state.selectedClientId);
    if (!c) {
      state.selectedClientId = null;
      renderList();
      return;
    }
    const saved = !isNew;
    const index = scheduleIndex({ routes: state.routes, routeWaypoints: state.routeWaypoints, waypoints: state.waypoints, entries: state.waypointServices, services: state.services });
    const wps = new Map(state.waypoints.map((w) => [key(w.id), w]));
    const numberCache = new Map();
    const numbers = (routeNumber, waypointId) => {
      if (!numberCache.has(routeNumber)) numberCache.set(routeNumber, activeStopNumbers(routeStopIds(state.routeWaypoints, routeNumber, new Set(wps.keys())), wps, month()));
      return numberCache.get(routeNumber).get(key(waypointId)) ?? null;
    };
    const name = h('input', { type: 'text', id: 'client-name', value: c.name ?? '', 'aria-label': 'Customer name' });
    name.addEventListener('input', () => { if (isNew) clientDraftName = name.value; });
    customerStatus = h('p', { class: 'status', id: 'client-status', role: 'status' });
    const calendarBox = h('div', { class: 'client-calendar' });
    const waypoints = saved ? waypointsOf(c.id) : [];
    root.replaceChildren(
      h('div', { class: 'client-detail', dataset: { clientId: key(state.selectedClientId) } },
        h('div', { class: 'detail-head' }, name, h('button', { type: 'button', id: 'client-back', onclick: () => openClient(null) }, 'BACK')),
        h('div', { class: 'field-grid' },
          h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Phone'), h('input', { type: 'tel', id: 'client-phone', value: c.phone ?? '' })),
          h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Email'), h('input', { type: 'email', id: 'client-email', value: c.email ?? '' })),
          h('label', { class: 'field wide' }, h('span', { class: 'field-label' }, 'Notes'), h('textarea', { id: 'client-notes', rows: 2 }, c.notes ?? ''))),
        h('div', { class: 'form-actions' }, h('button', { type: 'button', class: 'primary', id: 'client-save', onclick: () => void saveClient() }, 'Save Customer')),
        customerStatus,
        saved ? h('div', { class: 'history-grid' },
          pickupsPanel({ client, state, customerId: c.id }),
          proofsPanel({ client, state, customerId: c.id, waypointsById: wps })) : null,
        saved ? h('div', { class: 'schedule-block' }, h('h3', {}, 'Schedule'), calendarBox) : null,
        h('h3', {}, 'Waypoints'),
        h('div', { class: 'wp-list', id: 'client-waypoints' }, waypoints.map((w) => waypointRow(w, index, numbers)), newDraft ? newWaypointRow() : null),
        h('div', { class: 'form-actions' },
          h('button', {
            type: 'button', id: 'new-waypoint', disabled: Boolean(newDraft),
            onclick: () => {
              newDraft = { label: '', address: '', notes: '', alert: '', services: null };
              forgetServicePanels('customers', 'new');
              render();
            },
          }, '+ New Waypoint'),
          h('button', { type: 'button', class: 'danger', id: 'client-delete', disabled: isNew, onclick: () => void deleteClient() }, 'Delete Customer'))),
    );
    if (saved) {
      mountCalendarView(calendarBox, {
        app, customerId: c.id, compact: true,
        onStop: (waypointId) => highlightRow(waypointId),
      });
    }
    if (pendingHighlight) {
      const id = pendingHighlight;
      pendingHighlight = null;
      highlightRow(id);
    }
  }

  function highlightRow(waypointId) {
    const row = rowOf(waypointId);
    if (!row) return;
    row.scrollIntoView({ block: 'center' });
    row.classList.add('highlight');
    setTimeout(() => row.classList.remove('highlight'), HIGHLIGHT_MS);
  }

  // From the Services tab and the Calendar: the waypoint's customer, with a service panel open.
  function openWaypointInCustomers(waypointId, serviceId = null) {
    const w = state.waypoints.find((x) => key(x.id) === key(waypointId));
    if (!w) return false;
    if (w.customer_id == null || !customerOf(w.customer_id)) {
      app.alert('That waypoint has no customer — open it from Routes.');
      return false;
    }
    if (serviceId != null) openServicePanel('customers', key(w.id), key(serviceId));
    pendingHighlight = key(w.id);
    state.selectedClientId = w.customer_id;
    state.customerAddrEditorWpId = null;
    state.calendarHighlightRoute = null;
    newDraft = null;
    app.showTab('clients');
    render();
    return true;
  }

  function render() {
    if (!root) return;
    if (state.selectedClientId != null) renderDetail();
    else renderList();
  }

  return {
    id: 'clients',
    label: 'Customers',
    mount(section) {
      search = h('input', { type: 'search', id: 'client-search', placeholder: 'Search customers, addresses, services…', value: state.clientSearchQuery ?? '' });
      search.addEventListener('input', () => {
        state.clientSearchQuery = search.value;
        render();
      });
      toolbar = h('div', { class: 'toolbar' }, search, h('button', { type: 'button', class: 'primary', id: 'new-client', onclick: newClient }, '+ New Customer'));
      root = h('div', { class: 'clients', id: 'client-list' });
      section.append(h('div', { class: 'tab-head' }, h('h2', {}, 'Customers')), toolbar, root);
    },
    render,
    api: { openWaypointInCustomers, saveInlineWaypoint, openClient },
  };
}
