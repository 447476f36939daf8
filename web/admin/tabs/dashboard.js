// The Dashboard: four activity figures with the caveat line, the most recent runs (each opens in
// Reports) and the routes due in the coming week (each opens the Calendar on that day).

import { h } from '../dom.js';
import { setStatus } from '../status.js';
import {
  buildDashboardKpis, DASHBOARD_LIVE_WINDOW_MIN, DASHBOARD_SESSION_LIMIT, DASHBOARD_UPCOMING_DAYS, daysAgoIso,
  filterDashboardSessions, formatKpiNumber, lastFixFromLatestLocations, latestSessionByTruck, recentDashboardSessions, upcomingRouteDays,
} from '../../shared/dashboard.js';
import { deriveSessionStatus, durationMinutes, formatDuration, formatStopsServiced, truckDisplayName } from '../../shared/reporting.js';
import { countStopsDueOnDate, scheduleIndex } from '../../shared/schedule-views.js';
import { weekdayCodeForDate } from '../../shared/scheduling.js';
import { closeStaleSessions, readLatestLocations, readPickupsSince, readSessions } from '../activity/reads.js';
import { localDateTime, routeStopsCache, runLookups, isOnScreen } from '../activity/run-context.js';
import { createSortableTable } from '../activity/sortable-table.js';

const PICKUP_CAP = 5000;

const STOPS_HINTS = {
  pickups: 'Pickup events, last 7 days',
  sessions: 'Session totals (pickup log unavailable)',
  unavailable: 'Pickup log unavailable',
};

export function createDashboardTab(app) {
  const { state, client } = app;
  let root;
  let status;
  let figures;
  let caveat;
  let loaded = null; // { sessions, pickups, pickupsAvailable, locations, nowMs }
  let loading = false;
  let visible = false;
  let firstLoad = true;

  const recent = createSortableTable({
    id: 'dashboard-recent',
    sort: { key: 'started', dir: 'desc', type: 'date' },
    empty: 'No recent runs (excluding simulations and Capture Order).',
    onRow: (run) => {
      state.pendingReportSessionId = run.id;
      app.showTab('reports');
    },
    columns: [
      { key: 'started', label: 'Started', type: 'date', get: (r) => r.started_at, cell: (r) => localDateTime(r.started_at) },
      { key: 'driver', label: 'Driver', type: 'text', get: (r) => r.driverName },
      { key: 'truck', label: 'Truck', type: 'text', get: (r) => r.truckName },
      { key: 'route', label: 'Route', type: 'number', get: (r) => r.route_number },
      { key: 'duration', label: 'Duration', type: 'number', get: (r) => r.durationMin, cell: (r) => (r.durationMin === null ? '' : formatDuration(r.durationMin)) },
      { key: 'stops', label: 'Stops', type: 'number', get: (r) => Number(r.stops_serviced) || 0, cell: (r) => r.stopsText },
      { key: 'status', label: 'Status', type: 'text', get: (r) => r.status.label, cell: (r) => h('span', { class: `run-status ${r.status.cls}` }, r.status.label) },
    ],
  });

  const upcoming = createSortableTable({
    id: 'dashboard-upcoming',
    sort: { key: 'date', dir: 'asc', type: 'date' },
    empty: `No routes with weekdays are due in the next ${DASHBOARD_UPCOMING_DAYS} days.`,
    onRow: (row) => openCalendar(row),
    columns: [
      { key: 'date', label: 'Date', type: 'date', get: (r) => `${r.date}T12:00:00`, cell: (r) => [r.date, r.isToday ? h('span', { class: 'badge today' }, 'today') : null] },
      { key: 'day', label: 'Day', type: 'text', get: (r) => r.weekday },
      { key: 'route', label: 'Route', type: 'number', get: (r) => r.route_number },
      { key: 'name', label: 'Name', type: 'text', get: (r) => r.name },
      { key: 'due', label: 'Due stops', type: 'number', get: (r) => r.due_stops, cell: (r) => `${r.due_stops} / ${r.due_total}` },
    ],
  });

  // The Calendar on that day, filtered to the route, the route highlighted and focused.
  function openCalendar(row) {
    app.openCalendarDay?.(row.date, row.route_number);
    app.showTab('calendar');
  }

  function figure(label, value, hint, id) {
    return h('div', { class: 'kpi', id }, h('span', { class: 'kpi-label' }, label), h('span', { class: 'kpi-value' }, value), h('span', { class: 'kpi-hint' }, hint));
  }

  function draw() {
    if (!loaded) return;
    const lookups = runLookups(state);
    const stopsOf = routeStopsCache(state);
    const kpis = buildDashboardKpis({
      sessions: loaded.sessions,
      pickups7d: loaded.pickups,
      pickups7dAvailable: loaded.pickupsAvailable,
      liveLocations: loaded.locations,
      routes: state.routes,
      nowMs: loaded.nowMs,
    });
    const today = weekdayCodeForDate(new Date(loaded.nowMs));
    figures.replaceChildren(
      figure('Runs · 7 days', formatKpiNumber(kpis.runs7d), 'Ended trips', 'kpi-runs'),
      figure('Stops · 7 days', formatKpiNumber(kpis.stops7d), STOPS_HINTS[kpis.stops7dSource], 'kpi-stops'),
      figure('Live trucks', formatKpiNumber(kpis.liveTrucks), `GPS in the last ${DASHBOARD_LIVE_WINDOW_MIN} min`, 'kpi-live'),
      figure('Routes due today', formatKpiNumber(kpis.routesDueToday), kpis.routesDueToday ? `${today} · from route weekdays` : 'From route weekdays', 'kpi-due'),
    );
    caveat.textContent = kpis.caveat;

    const fromReports = state.reportLastFixBySession ?? new Map();
    const fromLocations = lastFixFromLatestLocations(loaded.locations, latestSessionByTruck(loaded.sessions));
    const lastFixOf = (id) => fromReports.get(String(id)) ?? fromLocations.get(String(id)) ?? null;
    recent.setRows(recentDashboardSessions(loaded.sessions).map((run) => ({
      ...run,
      driverName: lookups.driversById.get(String(run.driver_id))?.name || '—',
      truckName: truckDisplayName(run.truck_id, lookups.trucksById),
      durationMin: durationMinutes(run),
      stopsText: formatStopsServiced(run, stopsOf(run.route_number)),
      status: deriveSessionStatus(run, { lastFixAt: lastFixOf(run.id), activeWindowMin: DASHBOARD_LIVE_WINDOW_MIN, nowMs: loaded.nowMs }),
    })));

    const index = scheduleIndex({ routes: state.routes, routeWaypoints: state.routeWaypoints, waypoints: state.waypoints, entries: state.waypointServices, services: state.services });
    upcoming.setRows(upcomingRouteDays(state.routes, { fromDate: new Date(loaded.nowMs) }).map((row) => {
      const count = countStopsDueOnDate(index, row.route_number, row.date);
      return { ...row, due_stops: count.due, due_total: count.total };
    }));
    document.body.dataset.dashboardDrawn = String(Date.now());
    performance.mark('dashboard-drawn');
  }

  async function loadDashboard() {
    if (loading) return;
    loading = true;
    setStatus(status, 'Loading…');
    if (firstLoad) figures.replaceChildren(h('p', { class: 'empty' }, 'Loading activity…'));
    const started = performance.now();
    try {
      await closeStaleSessions(client);
      const nowMs = Date.now();
      const [sessionsRead, pickupsRead, locationsRead] = await Promise.allSettled([
        readSessions(client, { limit: DASHBOARD_SESSION_LIMIT }),
        readPickupsSince(client, daysAgoIso(7, nowMs), PICKUP_CAP),
        readLatestLocations(client, new Date(nowMs - DASHBOARD_LIVE_WINDOW_MIN * 60000).toISOString()),
      ]);
      if (sessionsRead.status === 'rejected') throw sessionsRead.reason;
      const sessions = filterDashboardSessions(sessionsRead.value);
      const kept = new Set(sessions.map((s) => String(s.id)));
      const pickupsAvailable = pickupsRead.status === 'fulfilled';
      const pickups = pickupsAvailable ? pickupsRead.value.rows.filter((p) => !p.session_id || kept.has(String(p.session_id))) : [];
      const capped = pickupsAvailable && pickupsRead.value.capped;
      const locations = locationsRead.status === 'fulfilled' ? locationsRead.value : [];
      loaded = { sessions, pickups, pickupsAvailable, locations, nowMs };
      firstLoad = false;
      draw();
      performance.measure('dashboard-load', { start: started, end: performance.now() });
      const count = recentDashboardSessions(sessions).length;
      setStatus(status, `${count} recent run(s) loaded.${capped ? ' Pickup log capped at 5,000 rows.' : ''}`);
    } catch (err) {
      setStatus(status, 'Could not load dashboard.', 'error');
      figures.replaceChildren(h('p', { class: 'empty error' }, `Failed to load activity: ${err?.message ?? err}`));
    } finally {
      loading = false;
    }
  }

  return {
    id: 'dashboard',
    label: 'Dashboard',
    mount(section) {
      root = section;
      status = h('p', { class: 'status', id: 'dashboard-status', role: 'status' });
      figures = h('div', { class: 'kpis', id: 'dashboard-figures' });
      caveat = h('p', { class: 'hint caveat', id: 'dashboard-caveat' });
      const refresh = h('button', { type: 'button', id: 'dashboard-refresh', onclick: () => void loadDashboard() }, 'Refresh');
      const openReports = h('button', { type: 'button', class: 'small', onclick: () => app.showTab('reports') }, 'Open Reports');
      const openCal = h('button', { type: 'button', class: 'small', onclick: () => app.showTab('calendar') }, 'Open Calendar');
      section.append(
        h('div', { class: 'tab-head' }, h('h2', {}, 'Dashboard'), refresh),
        status,
        figures,
        caveat,
        h('div', { class: 'dash-panels' },
          h('section', { class: 'dash-panel' }, h('div', { class: 'panel-head' }, h('h3', {}, 'Recent runs'), openReports), recent.element),
          h('section', { class: 'dash-panel' }, h('div', { class: 'panel-head' }, h('h3', {}, 'Upcoming routes'), openCal), upcoming.element),
        ),
      );
    },
    render: draw,
    show() {
      if (!isOnScreen(root)) return;
      if (visible) return;
      visible = true;
      void loadDashboard();
    },
    hide() {
      visible = false;
    },
    signOut() {
      visible = false;
    },
  };
}
