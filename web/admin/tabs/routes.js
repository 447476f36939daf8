// The Routes tab: the route list with its actions, and the editor of one route: name, weekdays,
// notes, its stops in order (move, remove, add, inactive), saved and published on every change.

import { WEEKDAY_CODES, normalizeWeekdays } from '../../shared/scheduling.js';
import { inferWeekdaysFromRouteName } from '../../shared/route-weekdays.js';
import {
  activeStopNumbers,
  hasUsableCoordinates,
  isHomeUsable,
  isStopCurrentlyActive,
  moveStop,
  moveTransforms,
  nextRouteNumber,
  parseStopPosition,
  routeDisplayName,
  routeStopIds,
  stopCountCaption,
  weekdaysCaption,
} from '../../shared/route-stops.js';
import { isMissingColumnError } from '../../shared/publish-snapshot.js';
import { ALERT_MAX_LENGTH, hasAlert, normalizeAlert } from '../../shared/waypoint-alerts.js';
import { persistServiceEntries, readServiceControls, renderServiceControls } from '../service-controls.js';
import { attachAddressAutocomplete, ensurePickerMap, geocodeText } from '../address-field.js';
import { buildDriverRouteUrl, buildSimulationUrl } from '../../shared/navigation.js';
import { precomputeRoutePolyline, syncRouteOffline, syncProgressPercent } from '../../shared/sync.js';
import { isDeviceFullySynced, saveRouteOffline } from '../../apps/tovrik/webapp/offline-store.js';
import { TABLES } from '../state.js';
import { h } from '../dom.js';
import { setStatus } from '../status.js';
import { createPublisher } from '../publish.js';
import { createRouteMap } from '../route-map.js';
import { waypointServiceColors } from '../../shared/customer-view.js';
import { NO_ADDRESS, matchCustomers, newStopProblem, newStopRow, waypointSaveError } from '../../shared/new-stop.js';
import { openNewCustomerDialog } from '../new-customer-dialog.js';
import { seasonControls } from '../season-controls.js';

const DRIVER_APP = '../apps/tovrik/webapp/';
const SEARCH_LIMIT = 8;
const month = () => new Date().getMonth() + 1;
const byId = (rows) => new Map(rows.map((row) => [String(row.id), row]));

export function createRoutesTab(app) {
  const { state, client } = app;
  const publisher = createPublisher({ client, state });
  let root;
  let status;
  const syncing = new Set();
  let saving = null;
  let queued = false;
  const routeMap = createRouteMap();
  let mapTimer = null;
  let dragId = null;
  let newCustomerDialog = null;
  let homeObserver = null;

  const routeOf = (n) => state.routes.find((r) => Number(r.route_number) === Number(n)) ?? null;
  const waypointsById = () => byId(state.waypoints);
  const loadedIds = () => new Set(state.waypoints.map((w) => String(w.id)));
  const stopIdsOf = (n) => routeStopIds(state.routeWaypoints, n, loadedIds());

  // ---- opening and closing ----------------------------------------------------------------

  function selectRoute(routeNumber) {
    const route = routeOf(routeNumber);
    if (!route) return;
    state.selectedRouteNumber = Number(routeNumber);
    state.routeDraftWaypointIds = stopIdsOf(routeNumber);
    state.routeDraftName = routeDisplayName(route);
    state.routeDraftNotes = route.notes ?? '';
    state.routeDraftWeekdays = route.weekdays == null ? inferWeekdaysFromRouteName(route.name) : normalizeWeekdays(route.weekdays);
    state.lastMoveTransforms = {};
    clearAddState();
    state.routeAddrEditorOpenWpId = null;
    setStatus(status, '');
    render();
  }

  // From the Customers tab or the Calendar: the Routes tab, the route open, the stop in view.
  function openRouteInEditor(routeNumber, highlightWaypointId = null) {
    if (Number(state.selectedRouteNumber) !== Number(routeNumber)) selectRoute(routeNumber);
    app.showTab('routes');
    if (highlightWaypointId == null) return;
    state.hideInactive = false;
    render();
    const row = root.querySelector(`#route-stop-list [data-waypoint-id="${CSS.escape(String(highlightWaypointId))}"]`);
    row?.scrollIntoView({ block: 'center' });
    row?.classList.add('highlight');
    setTimeout(() => row?.classList.remove('highlight'), 2000);
  }

  function closeRouteEditor() {
    state.selectedRouteNumber = null;
    state.routeDraftWaypointIds = [];
    state.routeDraftName = '';
    state.routeDraftNotes = '';
    state.routeDraftWeekdays = [];
    state.lastMoveTransforms = {};
    clearAddState();
    render();
  }

  function clearAddState() {
    state.routeSearchQuery = '';
    state.routeAdding = false;
    state.routeNewStop = null;
    newCustomerDialog?.close();
    newCustomerDialog = null;
  }

  // ---- saving and publishing ----------------------------------------------------------------

  async function saveOnce() {
    const routeNumber = state.selectedRouteNumber;
    if (routeNumber == null) return;
    const ids = [...state.routeDraftWaypointIds];
    const name = state.routeDraftName.trim() || `Route ${routeNumber}`;
    const notes = state.routeDraftNotes.trim();
    const isActive = isHomeUsable(state.home) && ids.length > 0;
    setStatus(status, 'Saving...');
    const row = { route_number: routeNumber, name, caption: name, notes, is_active: isActive, weekdays: normalizeWeekdays(state.routeDraftWeekdays) };
    const links = ids.map((id, index) => ({ route_number: routeNumber, waypoint_id: id, sort_order: index }));
    // The route row and its stop links are independent writes: both go out at once.
    const [saved, linked] = await Promise.all([upsertRouteRow(row), rewriteStopLinks(routeNumber, links)]);
    const failed = saved.error ?? linked.error;
    if (failed) {
      console.error('Route save failed:', failed);
      setStatus(status, 'Route save failed.', 'error');
      return;
    }
    const { warning } = saved;
    // What was just written is what gets published; the reload of every list runs beside it.
    const written = warning ? { ...row, weekdays: routeOf(routeNumber)?.weekdays } : row;
    state.routes = state.routes.map((r) => (Number(r.route_number) === routeNumber ? { ...r, ...written } : r));
    state.routeWaypoints = [...state.routeWaypoints.filter((l) => Number(l.route_number) !== routeNumber), ...links];
    const publishing = publisher.syncPublishedRoute(routeNumber).then(() => null, (err) => err);
    const draftIds = ids.join(',');
    const reloaded = await app.reload();
    const publishError = await publishing;
    let redraw = !reloaded;
    if (state.selectedRouteNumber === routeNumber) {
      // A draft that changed while this save ran is the queued save's to write.
      if (state.routeDraftWaypointIds.join(',') === draftIds) {
        const fromServer = stopIdsOf(routeNumber);
        redraw ||= fromServer.join(',') !== draftIds;
        state.routeDraftWaypointIds = fromServer;
      }
    }
    // The reload drew the editor already; a long route is not drawn twice for nothing.
    if (redraw) render();
    if (publishError) {
      console.error('Publishing failed:', publishError);
      setStatus(status, `Route saved, but publishing failed: ${publishError.message}. Drivers cannot load this route until it publishes; the next save publishes again.`, 'error');
      return;
    }
    if (warning) setStatus(status, warning, 'error');
    else setStatus(status, isActive ? 'Route saved.' : 'Route saved, but it remains inactive until home and at least one stop exist.', isActive ? 'success' : 'error');
    if (isActive) {
      void precomputeRoutePolyline(client, routeNumber)
        .then((result) => {
          if (result.ok && state.selectedRouteNumber === routeNumber && status.dataset.kind === 'success') setStatus(status, 'Route saved · offline data ready.', 'success');
          else if (!result.ok) console.error('Route precompute failed:', result.reason);
        })
        .catch((err) => console.error('Route precompute failed:', err));
    }
  }

  async function upsertRouteRow(row) {
    const saved = await client.from(TABLES.routes).upsert(row, { onConflict: 'team_id,route_number' });
    if (!saved.error || !isMissingColumnError(saved.error, 'weekdays')) return { error: saved.error, warning: null };
    const { weekdays: _, ...rest } = row;
    const retried = await client.from(TABLES.routes).upsert(rest, { onConflict: 'team_id,route_number' });
    return { error: retried.error, warning: retried.error ? null : 'Saved route, but weekdays need DB migration (restart tovrik-server to migrate, or apply the latest Supabase migration).' };
  }

  // All links of the route go, then the draft's are written in one request.
  async function rewriteStopLinks(routeNumber, links) {
    const cleared = await client.from(TABLES.routeWaypoints).delete().eq('route_number', routeNumber);
    if (cleared.error || !links.length) return { error: cleared.error };
    return client.from(TABLES.routeWaypoints).insert(links);
  }

  // One save at a time; changes made meanwhile are written by one more save after it.
  function saveRoute() {
    if (saving) {
      queued = true;
      return saving;
    }
    saving = (async () => {
      do {
        queued = false;
        try {
          await saveOnce();
        } catch (err) {
          console.error('Route save failed:', err);
          setStatus(status, 'Route save failed.', 'error');
        }
      } while (queued);
    })().finally(() => {
      saving = null;
    });
    return saving;
  }

  // ---- list actions ------------------------------------------------------------------------------

  async function createNewRoute() {
    const number = nextRouteNumber(state.routes);
    const name = `Route ${number}`;
    const { error } = await client.from(TABLES.routes).insert({ route_number: number, name, caption: name, notes: '', is_active: false });
    if (error) {
      console.error('Creating a route failed:', error);
      return;
    }
    await app.reload();
    selectRoute(number);
  }

  async function duplicateRoute(routeNumber) {
    const source = routeOf(routeNumber);
    if (!source) return;
    const fallback = `${routeDisplayName(source)} (Copy)`;
    const answer = app.prompt(`Duplicate Route ${routeNumber}. Name for the new route:`, fallback);
    if (answer === null) return;
    const name = answer.trim() || fallback;
    setStatus(status, 'Duplicating...');
    const number = nextRouteNumber(state.routes);
    const created = await client.from(TABLES.routes).insert({ route_number: number, name, caption: name, notes: source.notes ?? '', is_active: false });
    const links = stopIdsOf(routeNumber).map((id, index) => ({ route_number: number, waypoint_id: id, sort_order: index }));
    const linked = created.error || !links.length ? { error: created.error } : await client.from(TABLES.routeWaypoints).insert(links);
    if (linked.error) {
      if (!created.error) await client.from(TABLES.routes).delete().eq('route_number', number);
      setStatus(status, 'Route duplicate failed.', 'error');
      return;
    }
    await app.reload();
    selectRoute(number);
    setStatus(status, `Duplicated to Route ${number}. It is hidden until saved.`, 'success');
  }

  async function deleteRoute() {
    const number = state.selectedRouteNumber;
    if (number == null || !app.confirm(`Delete Route ${number}? This removes its stop order but keeps clients and waypoints.`)) return;
    setStatus(status, 'Deleting...');
    const links = await client.from(TABLES.routeWaypoints).delete().eq('route_number', number);
    const route = links.error ? links : await client.from(TABLES.routes).delete().eq('route_number', number);
    if (route.error) {
      setStatus(status, 'Route delete failed.', 'error');
      return;
    }
    await client.from(TABLES.publishedWaypoints).delete().eq('route_number', number);
    await app.reload();
    closeRouteEditor();
    setStatus(status, 'Route deleted.', 'success');
  }

  async function simulatorIdentity() {
    if (state.simulatorDriver && state.simulatorTruck) return { driver: state.simulatorDriver, truck: state.simulatorTruck };
    const [users, trucks] = await Promise.all([
      client.from(TABLES.users).select('*').eq('is_simulator', true).eq('role', 'driver').limit(1),
      client.from(TABLES.trucks).select('*').eq('is_simulator', true).limit(1),
    ]);
    const driver = users.data?.[0];
    const truck = trucks.data?.[0];
    return driver && truck ? { driver, truck } : null;
  }

  async function simulateRoute(routeNumber) {
    const identity = await simulatorIdentity();
    if (!identity) {
      app.alert('Simulator identity not found. Apply the latest database migration (restart tovrik-server) and reload this page.');
      return;
    }
    const row = { driver_id: identity.driver.id, truck_id: identity.truck.id, route_number: Number(routeNumber), is_simulation: true };
    let logged = await client.from(TABLES.tripLog).insert(row);
    if (logged.error && isMissingColumnError(logged.error, 'is_simulation')) {
      const { is_simulation: _, ...rest } = row;
      logged = await client.from(TABLES.tripLog).insert(rest);
    }
    if (logged.error) console.error('Trip log failed:', logged.error);
    app.openPage(buildSimulationUrl(routeNumber, DRIVER_APP + 'index.html', identity.driver.id, identity.truck.id));
  }

  async function captureRoute(routeNumber) {
    const identity = await simulatorIdentity();
    app.openPage(buildDriverRouteUrl({ routeNumber, driverId: identity?.driver.id, truckId: identity?.truck.id, capture: true, basePath: DRIVER_APP }));
  }

  async function syncToDevice(routeNumber, area) {
    if (syncing.has(routeNumber)) return;
    syncing.add(routeNumber);
    const bar = h('progress', { max: 100, value: 0 });
    const label = h('span', { class: 'sync-label' }, 'Starting…');
    area.replaceChildren(bar, label);
    try {
      const result = await syncRouteOffline({
        routeNumber,
        supabase: client,
        deps: { saveRouteOffline, refreshRouteMeta: () => app.reload() },
        onProgress: (text) => {
          bar.value = syncProgressPercent(text) ?? 0;
          label.textContent = text;
        },
      });
      if (!result?.ok) throw new Error(result?.reason ?? 'Sync failed');
      bar.value = 100;
      label.textContent = 'Synced ✓';
    } catch (err) {
      label.textContent = `Error: ${err?.message ?? err}`;
      label.classList.add('error');
    } finally {
      syncing.delete(routeNumber);
    }
  }

  // Route after route, each asks this device whether it holds everything for a run.
  async function refreshSyncAreas(areas) {
    for (const [routeNumber, area] of areas) {
      if (syncing.has(routeNumber) || state.selectedRouteNumber != null) continue;
      let synced = false;
      try {
        synced = await isDeviceFullySynced(routeNumber, routeOf(routeNumber)?.tile_bbox);
      } catch {
        synced = false;
      }
      if (syncing.has(routeNumber) || !area.isConnected) continue;
      area.replaceChildren(
        synced
          ? h('span', { class: 'synced' }, 'Synced')
          : h('button', { type: 'button', class: 'small', onclick: () => void syncToDevice(routeNumber, area) }, 'SYNC'),
      );
    }
  }

  // ---- drawing -------------------------------------------------------------------------------

  function driversCaption(routeNumber) {
    const drivers = state.driverRoutes.filter((slot) => Number(slot.route_number) === Number(routeNumber)).map((slot) => state.drivers.find((d) => String(d.id) === String(slot.driver_id))).filter(Boolean);
    return drivers
      .map((driver) => {
        const trucks = state.driverTrucks.filter((l) => String(l.driver_id) === String(driver.id)).map((l) => state.trucks.find((t) => String(t.id) === String(l.truck_id))?.name).filter(Boolean);
        return trucks.length ? `${driver.name} (${trucks.join(', ')})` : driver.name;
      })
      .join(', ');
  }

  function routeCaption(route) {
    const ids = stopIdsOf(route.route_number);
    const wps = waypointsById();
    const weekdays = weekdaysCaption(route.weekdays);
    const geocode = ids.filter((id) => wps.get(String(id))?.needs_geocode === true).length;
    const drivers = driversCaption(route.route_number);
    return [
      stopCountCaption(ids, wps, month()),
      weekdays ? h('span', {}, weekdays) : h('span', { class: 'warn' }, 'no weekdays'),
      geocode ? `${geocode} need geocode` : null,
      drivers || null,
    ].filter(Boolean).flatMap((part, i) => (i ? [' · ', part] : [part]));
  }

  function renderList() {
    homeObserver?.disconnect();
    homeObserver = null;
    const areas = [];
    const rows = [...state.routes].sort((a, b) => a.route_number - b.route_number).map((route) => {
      const n = Number(route.route_number);
      const area = h('span', { class: 'sync-area' }, 'SYNC TO DEVICE');
      areas.push([n, area]);
      return h(
        'div',
        { class: 'route-row', dataset: { routeNumber: String(n) } },
        h('button', { type: 'button', class: 'route-open', onclick: () => selectRoute(n) },
          h('span', { class: 'route-chip' }, String(n)),
          h('span', { class: 'row-main' }, h('span', { class: 'row-title' }, routeDisplayName(route)), h('span', { class: 'row-sub' }, routeCaption(route))),
        ),
        h('span', { class: 'route-actions' },
          area,
          h('button', { type: 'button', class: 'small', onclick: () => void simulateRoute(n) }, 'SIMULATE'),
          h('button', { type: 'button', class: 'small', onclick: () => void captureRoute(n) }, 'CAPTURE'),
          h('button', { type: 'button', class: 'small', onclick: () => void duplicateRoute(n) }, 'DUPLICATE'),
          h('button', { type: 'button', class: 'small', onclick: () => selectRoute(n) }, 'EDIT'),
        ),
      );
    });
    root.replaceChildren(
      ...(rows.length ? rows : [h('p', { class: 'empty' }, 'No routes yet.')]),
      h('button', { type: 'button', class: 'primary create-route', onclick: () => void createNewRoute() }, 'Create New Route'),
    );
    void refreshSyncAreas(areas);
  }

  function renderWeekdays() {
    const codes = normalizeWeekdays(state.routeDraftWeekdays);
    return h(
      'div',
      { class: 'runs-on' },
      h('div', { class: 'field-label' }, 'Runs on ', h('span', { class: 'hint' }, '(required for Calendar)')),
      h('div', { class: 'segments weekdays' }, WEEKDAY_CODES.map((code) =>
        h('button', {
          type: 'button', class: 'segment', 'aria-pressed': String(codes.includes(code)), dataset: { day: code },
          onclick: () => {
            state.routeDraftWeekdays = codes.includes(code) ? codes.filter((c) => c !== code) : normalizeWeekdays([...codes, code]);
            render();
            void saveRoute();
          },
        }, code))),
      h('p', { class: 'hint' }, codes.length ? `Runs ${codes.join('·')}. Open Calendar to preview stops by day.` : 'No weekdays set — this route will not appear on the Calendar until you pick days.'),
    );
  }

  function moveTo(id, targetId) {
    const wps = waypointsById();
    const before = activeStopNumbers(state.routeDraftWaypointIds, wps, month());
    state.routeDraftWaypointIds = moveStop(state.routeDraftWaypointIds, id, targetId);
    state.lastMoveTransforms = moveTransforms(before, activeStopNumbers(state.routeDraftWaypointIds, wps, month()));
    render();
    void saveRoute();
  }

  function promptMove(id) {
    const wps = waypointsById();
    const numbers = activeStopNumbers(state.routeDraftWaypointIds, wps, month());
    const count = numbers.size;
    const current = numbers.get(String(id));
    const answer = app.prompt(`Move stop ${current} to which position? (1–${count})`, String(current));
    if (answer === null) return;
    const position = parseStopPosition(answer, count);
    if (position === null) {
      setStatus(status, `Enter a whole number between 1 and ${count}.`, 'error');
      return;
    }
    const target = [...numbers].find(([, n]) => n === position)?.[0];
    if (target && target !== String(id)) moveTo(id, target);
  }

  async function setInactive(waypoint, inactive) {
    const { error } = await client.from(TABLES.waypoints).update({ is_inactive: inactive }).eq('id', waypoint.id);
    if (error) {
      console.error('Saving the stop failed:', error);
      return;
    }
    await app.reload();
    try {
      await publisher.syncPublishedRoute(state.selectedRouteNumber);
      setStatus(status, 'Route published.', 'success');
    } catch (err) {
      setStatus(status, `Publishing failed: ${err.message}. Drivers cannot load this route until it publishes; the next save publishes again.`, 'error');
    }
  }

  // ---- one stop's own fields: label, address, notes, alert, services, flags ------------------

  const stopRowOf = (id) => root.querySelector(`#route-stop-list [data-waypoint-id="${CSS.escape(String(id))}"]`);
  const stopPicked = new Map();
  let pointerOnStopMap = null;

  function scheduleStopSave(id) {
    setTimeout(() => {
      const editor = stopRowOf(id)?.querySelector('.wp-editor');
      if (editor && editor.contains(document.activeElement)) return;
      if (pointerOnStopMap === String(id)) return;
      void saveRouteWaypointFull(id);
    }, 120);
  }

  function labelField(waypoint) {
    const input = h('input', { type: 'text', class: 'stop-label', value: waypoint.label ?? '', 'aria-label': 'Label' });
    input.addEventListener('blur', () => scheduleStopSave(waypoint.id));
    return input;
  }

  // One field written; Needs geocode only redraws, the others republish the open route.
  async function writeStopFlag(waypoint, values, republish) {
    const { error } = await client.from(TABLES.waypoints).update(values).eq('id', waypoint.id);
    if (error) {
      console.error('Saving the stop failed:', error);
      return;
    }
    await app.reload();
    if (!republish) return;
    try {
      await publisher.syncPublishedRoute(state.selectedRouteNumber);
      setStatus(status, 'Route published.', 'success');
    } catch (err) {
      setStatus(status, `Publishing failed: ${err.message}. Drivers cannot load this route until it publishes; the next save publishes again.`, 'error');
    }
  }

  function stopEditor(waypoint) {
    const id = String(waypoint.id);
    const address = h('input', { type: 'text', class: 'wp-address', value: waypoint.address ?? '' });
    const addressBox = h('span', { class: 'search-box' }, address);
    const notes = h('textarea', { class: 'wp-notes', rows: 2 }, waypoint.notes ?? '');
    const alert = h('input', { type: 'text', class: 'wp-alert', maxlength: ALERT_MAX_LENGTH, value: waypoint.alert ?? '', placeholder: 'Alert — shown red to the driver on arrival' });
    const mapBox = h('div', { class: 'picker-map' });
    const picked = (hit) => {
      stopPicked.set(id, { lat: hit.lat, lon: hit.lon });
      address.value = hit.address;
      void saveRouteWaypointFull(id);
    };
    attachAddressAutocomplete(address, { onChange: () => stopPicked.delete(id), onPick: picked });
    for (const field of [address, notes, alert]) field.addEventListener('blur', () => scheduleStopSave(id));
    mapBox.addEventListener('pointerdown', () => { pointerOnStopMap = id; });
    for (const type of ['pointerup', 'pointercancel']) window.addEventListener(type, () => { if (pointerOnStopMap === id) pointerOnStopMap = null; });
    setTimeout(() => void ensurePickerMap(mapBox, { lat: waypoint.lat, lon: waypoint.lon, home: state.home, onPick: picked }), 60);
    return h('div', { class: 'wp-editor' },
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Address'), addressBox),
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Notes'), notes),
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Alert'), alert),
      mapBox);
  }

  async function saveRouteWaypointFull(id) {
    const row = stopRowOf(id);
    const stored = state.waypoints.find((w) => String(w.id) === String(id));
    const label = row?.querySelector('.stop-label')?.value.trim();
    const services = readServiceControls(row);
    if (!row || !stored || !label || !services) return;
    const line = row.querySelector('.stop-status');
    const address = row.querySelector('.wp-address')?.value.trim() || String(stored.address ?? '').trim();
    if (!address || address === 'Click to set address') {
      setStatus(line, 'Address is required.', 'error');
      return;
    }
    setStatus(line, 'Saving...');
    const pick = stopPicked.get(String(id));
    const unchanged = address === String(stored.address ?? '').trim();
    let coords;
    if (pick) coords = pick;
    else if (unchanged) coords = { lat: stored.lat, lon: stored.lon };
    else {
      coords = await geocodeText(address);
      if (!coords) {
        setStatus(line, 'Could not geocode address.', 'error');
        return;
      }
    }
    const notesField = row.querySelector('.wp-notes');
    const alertField = row.querySelector('.wp-alert');
    const values = {
      label, address, lat: coords.lat, lon: coords.lon,
      notes: notesField ? notesField.value.trim() : stored.notes ?? '',
      alert: normalizeAlert(alertField ? alertField.value : stored.alert),
    };
    // An unchanged address keeps its flag as stored, even one the toggle writes meanwhile.
    if (!unchanged || pick) values.needs_geocode = !hasUsableCoordinates(coords.lat, coords.lon);
    const { error } = await client.from(TABLES.waypoints).update(values).eq('id', id);
    if (error) {
      console.error('Saving the stop failed:', error);
      setStatus(line, 'Save failed.', 'error');
      return;
    }
    await persistServiceEntries(client, id, services);
    stopPicked.delete(String(id));
    setStatus(line, '');
    await app.reload();
    try {
      await publisher.syncAllPublishedRoutes();
      setStatus(status, 'Stop saved.', 'success');
    } catch (err) {
      setStatus(status, `Stop saved, but publishing failed: ${err.message}. The next save publishes again.`, 'error');
    }
  }

  // Rows drawn last time, by waypoint id, with what they were drawn from. A save re-renders the
  // editor two or three times; on a long route most rows are unchanged and are kept as they are.
  let drawnRows = new Map();

  function stopRows(visible, numbers, wps) {
    const catalog = JSON.stringify(state.services);
    const entriesOf = new Map();
    for (const entry of state.waypointServices) {
      const key = String(entry.waypoint_id);
      if (!entriesOf.has(key)) entriesOf.set(key, []);
      entriesOf.get(key).push(entry);
    }
    const customers = byId(state.clients);
    const kept = new Map();
    const rows = visible.map((id) => {
      const key = String(id);
      const waypoint = wps.get(key);
      const number = numbers.get(key);
      const signature = JSON.stringify([waypoint, customers.get(String(waypoint.customer_id))?.name, entriesOf.get(key), catalog, number, state.lastMoveTransforms?.[key]]);
      const before = drawnRows.get(key);
      const editing = String(state.routeAddrEditorOpenWpId) === key;
      const row = before && before.signature === signature && !editing && !before.row.classList.contains('editing') ? before.row : stopRow(id, number, wps);
      kept.set(key, { signature, row });
      return row;
    });
    drawnRows = kept;
    return rows;
  }

  function stopRow(id, number, wps) {
    const waypoint = wps.get(String(id));
    const customer = state.clients.find((c) => String(c.id) === String(waypoint.customer_id));
    const move = state.lastMoveTransforms?.[String(id)];
    const chip = move && move.to === number ? `${move.from}→${move.to}` : number ? String(number) : '–';
    const badges = [
      hasAlert(waypoint.alert) && 'ALERT',
      String(waypoint.notes ?? '').trim() && 'NOTE',
      waypoint.needs_geocode === true && 'NEEDS GEOCODE',
      waypoint.is_inactive === true && 'INACTIVE',
    ].filter(Boolean);
    const row = h(
      'div',
      { class: `stop-row${number ? '' : ' dimmed'}${String(state.routeAddrEditorOpenWpId) === String(id) ? ' editing' : ''}`, draggable: 'true', dataset: { waypointId: String(id) } },
      h('span', { class: 'drag-handle', title: 'Drag to reorder', 'aria-hidden': 'true' }, '⠿'),
      number ? h('button', { type: 'button', class: 'small move', title: 'Move to position', onclick: () => promptMove(id) }, '#') : h('span', { class: 'move-space' }),
      h('span', { class: 'stop-chip' }, chip),
      h('span', { class: 'row-main' },
        labelField(waypoint),
        h('button', {
          type: 'button', class: 'row-sub link-button stop-address-line',
          onclick: () => {
            state.routeAddrEditorOpenWpId = String(state.routeAddrEditorOpenWpId) === String(id) ? null : String(id);
            render();
          },
        }, `${customer?.name ?? ''} · ${waypoint.address ?? ''}`, ...badges.map((b) => h('span', { class: 'badge' }, b))),
      ),
      h('label', { class: 'check small' }, h('input', { type: 'checkbox', class: 'inactive-toggle', checked: waypoint.is_inactive === true, onchange: (e) => void setInactive(waypoint, e.target.checked) }), 'Inactive'),
      h('button', {
        type: 'button', class: 'small danger remove', 'aria-label': 'Remove stop',
        onclick: () => {
          if (!app.confirm('Are you sure you want to delete this waypoint?')) return;
          state.routeDraftWaypointIds = state.routeDraftWaypointIds.filter((x) => String(x) !== String(id));
          state.lastMoveTransforms = {};
          render();
          void saveRoute();
        },
      }, '✕'),
      h('div', { class: 'stop-extra' },
        renderServiceControls({ view: 'routes', waypointId: String(id), services: state.services, entries: state.waypointServices.filter((e) => String(e.waypoint_id) === String(id)), onChange: () => void saveRouteWaypointFull(id) }),
        h('span', { class: 'wp-flags' },
          h('label', { class: 'check small' }, h('input', { type: 'checkbox', class: 'geocode-toggle', checked: waypoint.needs_geocode === true, onchange: (e) => void writeStopFlag(waypoint, { needs_geocode: e.target.checked }, false) }), 'Needs geocode'),
          seasonControls(waypoint, (values) => void writeStopFlag(waypoint, values, true)))),
      String(state.routeAddrEditorOpenWpId) === String(id) ? stopEditor(waypoint) : null,
      h('p', { class: 'status stop-status', role: 'status' }),
    );
    // Dropping a stop on another takes that stop's place.
    row.addEventListener('dragstart', (event) => {
      dragId = String(id);
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', String(id));
    });
    row.addEventListener('dragover', (event) => {
      if (dragId == null) return;
      event.preventDefault();
      autoScroll(event.clientY);
    });
    row.addEventListener('drop', (event) => {
      event.preventDefault();
      const moved = dragId;
      dragId = null;
      if (moved && moved !== String(id)) moveTo(moved, id);
    });
    row.addEventListener('dragend', () => { dragId = null; });
    return row;
  }

  // Near the window's top or bottom edge a drag scrolls it, faster the deeper the pointer.
  function autoScroll(y) {
    const band = 72;
    const depth = y < band ? band - y : y > window.innerHeight - band ? y - (window.innerHeight - band) : 0;
    if (!depth) return;
    const step = Math.min(20, Math.ceil(depth / 5));
    window.scrollBy(0, y < band ? -step : step);
  }

  function searchMatches(query) {
    const q = query.trim().toLowerCase();
    if (!q) return [];
    const inRoute = new Set(state.routeDraftWaypointIds.map(String));
    const customers = byId(state.clients);
    const serviceNames = new Map();
    const services = byId(state.services);
    for (const entry of state.waypointServices) {
      const name = services.get(String(entry.service_id))?.name ?? '';
      serviceNames.set(String(entry.waypoint_id), `${serviceNames.get(String(entry.waypoint_id)) ?? ''} ${name}`);
    }
    return state.waypoints
      .filter((w) => !inRoute.has(String(w.id)))
      .filter((w) => [w.label, w.address, w.notes, customers.get(String(w.customer_id))?.name, serviceNames.get(String(w.id))].some((v) => String(v ?? '').toLowerCase().includes(q)))
      .slice(0, SEARCH_LIMIT);
  }

  // "Add Waypoint" opens the search over existing waypoints and "+ Create New Waypoint".
  function addPanel(nextNumber) {
    if (!state.routeAdding) {
      return h('div', { class: 'add-stop' }, h('button', {
        type: 'button', id: 'route-add', class: 'link-button add-open',
        onclick: () => {
          state.routeAdding = true;
          render();
          root.querySelector('#route-search')?.focus();
        },
      }, 'Add Waypoint'));
    }
    const results = h('div', { class: 'search-results', id: 'route-search-results' });
    const input = h('input', { type: 'search', id: 'route-search', placeholder: 'Type to search existing waypoints, or click to create new...', value: state.routeSearchQuery ?? '', autocomplete: 'off' });
    const customers = byId(state.clients);
    const draw = () => {
      state.routeSearchQuery = input.value;
      const matches = searchMatches(input.value);
      results.replaceChildren(
        ...(input.value.trim() && !matches.length ? [h('p', { class: 'hint' }, 'No matches. Create a new one below.')] : []),
        ...matches.map((w) =>
          h('button', {
            type: 'button', class: 'search-hit', dataset: { waypointId: String(w.id) },
            onclick: () => {
              state.routeDraftWaypointIds = [...state.routeDraftWaypointIds, w.id];
              state.routeSearchQuery = '';
              render();
              void saveRoute();
            },
          }, h('strong', {}, w.label || w.address || 'Stop'), ` ${customers.get(String(w.customer_id))?.name ?? ''} · ${w.address ?? ''}`),
        ),
      );
    };
    input.addEventListener('input', draw);
    draw();
    const close = h('button', {
      type: 'button', class: 'small', 'aria-label': 'Close adding',
      onclick: () => {
        state.routeAdding = false;
        state.routeSearchQuery = '';
        render();
      },
    }, '✕');
    return h('div', { class: 'add-stop' },
      h('div', { class: 'add-head' }, h('span', { class: 'field-label' }, 'Add Waypoint'), close),
      input, results,
      state.routeNewStop
        ? newStopItem(nextNumber)
        : h('button', { type: 'button', id: 'route-create-open', class: 'create-stop', onclick: openNewStop }, '+ Create New Waypoint'));
  }

  // ---- a new stop created inline ----------------------------------------------------------------

  function openNewStop() {
    state.routeNewStop = { label: '', customerId: null, customerQuery: '', address: '', notes: '', alert: '', services: null, picked: null, editorOpen: false, message: null };
    render();
    root.querySelector('#route-new-stop .stop-label')?.focus();
  }

  function newStopStatus(draft, text, kind) {
    draft.message = text ? [text, kind] : null;
    if (state.routeNewStop === draft) setStatus(root.querySelector('#route-new-stop-status'), text, kind);
  }

  function newStopItem(nextNumber) {
    const draft = state.routeNewStop;
    const label = h('input', { type: 'text', class: 'stop-label', value: draft.label, placeholder: 'Label', 'aria-label': 'Label' });
    label.addEventListener('input', () => { draft.label = label.value; });
    const controls = renderServiceControls({
      view: 'routes', waypointId: 'new', services: state.services, entries: [], draft: draft.services, isNew: true,
      onChange: () => { draft.services = readServiceControls(controls); },
    });
    const line = h('p', { class: 'status stop-status', id: 'route-new-stop-status', role: 'status' });
    if (draft.message) setStatus(line, ...draft.message);
    const addressLine = h('button', {
      type: 'button', class: 'row-sub link-button stop-address-line new-stop-address',
      onclick: () => {
        draft.editorOpen = !draft.editorOpen;
        render();
        root.querySelector('#route-new-stop .wp-address')?.focus();
      },
    }, draft.address.trim() || NO_ADDRESS);
    return h('div', { class: 'stop-row new-stop editing', id: 'route-new-stop' },
      h('span', { class: 'move-space' }),
      h('span', { class: 'stop-chip' }, String(nextNumber)),
      h('span', { class: 'row-main' }, label, customerPicker(draft), addressLine),
      h('span', { class: 'new-stop-actions' },
        h('button', { type: 'button', class: 'primary small', id: 'route-new-stop-create', onclick: () => void createStop(draft) }, 'Create'),
        h('button', { type: 'button', class: 'small', 'aria-label': 'Cancel new waypoint', onclick: () => { state.routeNewStop = null; render(); } }, '✕')),
      h('div', { class: 'stop-extra' }, controls),
      draft.editorOpen ? newStopEditor(draft, addressLine) : null,
      line);
  }

  // Up to eight customers by name, and "+ Create new customer" for one not there yet.
  function customerPicker(draft) {
    const chosen = state.clients.find((c) => String(c.id) === String(draft.customerId));
    const input = h('input', { type: 'search', class: 'new-stop-customer', placeholder: 'Customer — type to search', value: chosen?.name ?? draft.customerQuery, autocomplete: 'off', 'aria-label': 'Customer' });
    const list = h('div', { class: 'search-results customer-results', hidden: true });
    const pick = (customer) => {
      draft.customerId = customer.id;
      draft.customerQuery = customer.name ?? '';
      input.value = draft.customerQuery;
      list.hidden = true;
    };
    const draw = () => {
      list.hidden = false;
      list.replaceChildren(
        ...matchCustomers(state.clients, input.value).map((c) =>
          h('button', { type: 'button', class: 'search-hit', dataset: { customerId: String(c.id) }, onpointerdown: (e) => e.preventDefault(), onclick: () => pick(c) }, c.name || 'Customer')),
        h('button', { type: 'button', class: 'search-hit create-customer', onpointerdown: (e) => e.preventDefault(), onclick: () => { list.hidden = true; openCustomerDialog(draft); } }, '+ Create new customer'));
    };
    input.addEventListener('input', () => {
      draft.customerQuery = input.value;
      draft.customerId = null;
      draw();
    });
    input.addEventListener('focus', draw);
    input.addEventListener('blur', () => setTimeout(() => { list.hidden = true; }, 150));
    return h('span', { class: 'search-box customer-picker' }, input, list);
  }

  function openCustomerDialog(draft) {
    newCustomerDialog?.close();
    newCustomerDialog = openNewCustomerDialog({
      client,
      onCreated: async (customer) => {
        newCustomerDialog = null;
        await app.reload();
        if (state.routeNewStop !== draft) return;
        draft.customerId = customer.id;
        draft.customerQuery = customer.name ?? '';
        render();
      },
    });
  }

  function newStopEditor(draft, addressLine) {
    const address = h('input', { type: 'text', class: 'wp-address', value: draft.address, placeholder: 'Street address' });
    const notes = h('textarea', { class: 'wp-notes', rows: 2 }, draft.notes);
    const alert = h('input', { type: 'text', class: 'wp-alert', maxlength: ALERT_MAX_LENGTH, value: draft.alert, placeholder: 'Alert — shown red to the driver on arrival' });
    const mapBox = h('div', { class: 'picker-map' });
    const picked = (hit) => {
      draft.picked = { lat: hit.lat, lon: hit.lon };
      draft.address = hit.address;
      address.value = hit.address;
      addressLine.textContent = hit.address || NO_ADDRESS;
    };
    attachAddressAutocomplete(address, {
      onChange: () => {
        draft.picked = null;
        draft.address = address.value;
        addressLine.textContent = address.value.trim() || NO_ADDRESS;
      },
      onPick: (hit) => {
        picked(hit);
        void ensurePickerMap(mapBox, { lat: hit.lat, lon: hit.lon, home: state.home, onPick: picked });
      },
    });
    notes.addEventListener('input', () => { draft.notes = notes.value; });
    alert.addEventListener('input', () => { draft.alert = alert.value; });
    setTimeout(() => void ensurePickerMap(mapBox, { lat: draft.picked?.lat, lon: draft.picked?.lon, home: state.home, onPick: picked }), 60);
    return h('div', { class: 'wp-editor' },
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Address'), h('span', { class: 'search-box' }, address)),
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Notes'), notes),
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Alert'), alert),
      mapBox);
  }

  async function createStop(draft) {
    const routeNumber = state.selectedRouteNumber;
    const row = root.querySelector('#route-new-stop');
    const services = readServiceControls(row) ?? draft.services;
    const problem = newStopProblem({ ...draft, services });
    if (problem) {
      newStopStatus(draft, problem, 'error');
      return;
    }
    newStopStatus(draft, 'Creating...');
    const coords = draft.picked ?? (await geocodeText(draft.address.trim()));
    if (!coords) {
      newStopStatus(draft, 'Could not geocode that address — pick a point on the map.', 'error');
      return;
    }
    const { data, error } = await client.from(TABLES.waypoints).insert(newStopRow(draft, coords)).select().single();
    if (error || !data) {
      console.error('Creating the stop failed:', error);
      newStopStatus(draft, waypointSaveError(error), 'error');
      return;
    }
    await persistServiceEntries(client, data.id, services);
    if (state.routeNewStop === draft) state.routeNewStop = null;
    if (state.selectedRouteNumber !== routeNumber) {
      await app.reload();
      return;
    }
    state.routeDraftWaypointIds = [...state.routeDraftWaypointIds, data.id];
    await app.reload();
    await saveRoute();
  }

  // An arrow that brings the Home start row back while it is scrolled out of view.
  function backToTop(homeRow) {
    const button = h('button', {
      type: 'button', id: 'route-back-to-top', class: 'back-to-top', hidden: true, title: 'Back to top', 'aria-label': 'Back to top',
      onclick: () => homeRow.scrollIntoView({ behavior: 'smooth', block: 'start' }),
    }, '↑');
    homeObserver?.disconnect();
    homeObserver = new IntersectionObserver((entries) => {
      for (const entry of entries) button.hidden = entry.isIntersecting;
    });
    homeObserver.observe(homeRow);
    return button;
  }

  function renderEditor() {
    const route = routeOf(state.selectedRouteNumber);
    if (!route) {
      closeRouteEditor();
      return;
    }
    const wps = waypointsById();
    const numbers = activeStopNumbers(state.routeDraftWaypointIds, wps, month());
    const nameInput = h('input', { type: 'text', id: 'route-name', value: state.routeDraftName, size: String(Math.max(8, state.routeDraftName.length + 2)) });
    nameInput.addEventListener('input', () => { state.routeDraftName = nameInput.value; });
    nameInput.addEventListener('change', () => void saveRoute());
    const notes = h('textarea', { id: 'route-notes', rows: 2 }, state.routeDraftNotes);
    notes.addEventListener('input', () => { state.routeDraftNotes = notes.value; });
    notes.addEventListener('change', () => void saveRoute());
    const hide = h('input', { type: 'checkbox', id: 'hide-inactive', checked: state.hideInactive !== false });
    hide.addEventListener('change', () => { state.hideInactive = hide.checked; render(); });
    const home = state.home;
    const homeText = String(home.address ?? '').trim() ? `${home.name || 'Home'} · ${home.address}` : 'Set home address first';
    const visible = state.routeDraftWaypointIds.filter((id) => wps.has(String(id)) && (!state.hideInactive || isStopCurrentlyActive(wps.get(String(id)), month())));
    const homeRow = h('div', { class: 'stop-row home', id: 'route-home-start' }, h('span', { class: 'move-space' }), h('span', { class: 'stop-chip home' }, 'H'), h('span', { class: 'row-title' }, homeText));
    const actions = () => h('div', { class: 'form-actions' },
      h('button', { type: 'button', onclick: () => void duplicateRoute(route.route_number) }, 'Duplicate Route'),
      h('button', { type: 'button', class: 'danger', onclick: () => void deleteRoute() }, 'Delete Route'));
    root.replaceChildren(
      h('div', { class: 'route-row open', dataset: { routeNumber: String(route.route_number) } },
        h('span', { class: 'route-chip' }, String(route.route_number)), nameInput,
        h('button', { type: 'button', id: 'route-back', onclick: closeRouteEditor }, 'BACK')),
      h('div', { class: 'route-editor' },
        h('div', { class: 'route-stops' },
          actions(),
          h('label', { class: 'check small' }, hide, 'Hide inactive stops'),
          homeRow,
          h('div', { id: 'route-stop-list' }, stopRows(visible, numbers, wps)),
          addPanel(numbers.size + 1),
          String(home.address ?? '').trim() ? h('div', { class: 'stop-row home' }, h('span', { class: 'move-space' }), h('span', { class: 'stop-chip home' }, 'H'), h('span', { class: 'row-title' }, home.name || 'Home')) : null,
          actions()),
        h('aside', { class: 'route-aside' },
          routeMap.element,
          geocodePanel(wps),
          renderWeekdays(),
          h('div', { class: 'field' }, h('label', { for: 'route-notes' }, h('span', { class: 'field-label' }, 'Route notes')), notes),
        ),
      ),
      backToTop(homeRow),
    );
    scheduleMapDraw(visible, numbers, wps);
  }

  // Stops whose coordinates cannot be trusted: a numbered jump to each, Prev and Next around.
  function geocodePanel(wps) {
    const ids = state.routeDraftWaypointIds.filter((id) => wps.get(String(id))?.needs_geocode === true).map(String);
    if (!ids.length) return null;
    const at = ids.indexOf(String(state.routeAddrEditorOpenWpId));
    const jump = (id) => {
      state.hideInactive = false;
      state.routeAddrEditorOpenWpId = id;
      render();
      const row = stopRowOf(id);
      row?.scrollIntoView({ block: 'center' });
      row?.querySelector('.wp-address')?.select();
    };
    const step = (delta) => {
      if (at < 0) jump(delta > 0 ? ids[0] : ids[ids.length - 1]);
      else jump(ids[(at + delta + ids.length) % ids.length]);
    };
    return h('div', { class: 'geocode-panel', id: 'geocode-panel' },
      h('strong', {}, `${ids.length} need geocoding`), ' ', h('span', { class: 'hint' }, 'Resolve before publishing.'),
      h('div', { class: 'form-actions' },
        h('button', { type: 'button', class: 'small', disabled: ids.length < 2, onclick: () => step(-1) }, 'Prev'),
        h('button', { type: 'button', class: 'small', disabled: ids.length < 2, onclick: () => step(1) }, 'Next'),
        at >= 0 ? h('span', { class: 'hint' }, `${at + 1} of ${ids.length}`) : null),
      h('div', { class: 'geocode-jumps' }, ids.map((id, i) => {
        const w = wps.get(id);
        return h('button', { type: 'button', class: 'small link-button', dataset: { waypointId: id }, onclick: () => jump(id) }, `${i + 1}. ${w.label || w.address || 'Stop'}`);
      })));
  }

  // The map follows the editor 120 ms after each render.
  function scheduleMapDraw(visible, numbers, wps) {
    clearTimeout(mapTimer);
    const routeNumber = state.selectedRouteNumber;
    mapTimer = setTimeout(() => {
      const stops = visible.map((id) => {
        const w = wps.get(String(id));
        return { id, lat: w.lat, lon: w.lon, number: numbers.get(String(id)) ?? null, colors: waypointServiceColors(id, state.waypointServices, state.services), label: w.label || w.address };
      });
      void routeMap.draw({
        home: state.home,
        stops,
        isCurrent: () => state.selectedRouteNumber === routeNumber,
        onStopClick: (id) => root.querySelector(`#route-stop-list [data-waypoint-id="${CSS.escape(String(id))}"]`)?.scrollIntoView({ block: 'center', behavior: 'smooth' }),
      }).catch((err) => console.error('Drawing the route map failed:', err));
    }, 120);
  }

  function render() {
    if (!root) return;
    if (state.selectedRouteNumber != null) renderEditor();
    else renderList();
  }

  return {
    id: 'routes',
    label: 'Routes',
    mount(section) {
      status = h('p', { class: 'status', id: 'routes-status', role: 'status' });
      root = h('div', { class: 'routes', id: 'route-list' });
      section.append(h('div', { class: 'tab-head' }, h('h2', {}, 'Routes')), status, root);
    },
    render,
    api: { selectRoute, openRouteInEditor, saveRoute, saveRouteWaypointFull, syncPublishedRoute: publisher.syncPublishedRoute, syncAllPublishedRoutes: publisher.syncAllPublishedRoutes },
  };
}
