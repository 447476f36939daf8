// The Reports tab: route runs one row per run with filters, and one run opened inline with its
// path, metrics, pickups and the CSV and PDF exports.

import { h } from '../dom.js';
import { setStatus } from '../status.js';
import { formatDuration, deriveSessionStatus, durationMinutes, formatStopsServiced, lastFixBySession, METERS_PER_MILE, buildSessionReport, truckDisplayName } from '../../shared/reporting.js';
import { sessionCsvText, tripFileBase } from '../../shared/report-csv.js';
import { closeStaleSessions, readRecentFixes, readRunFixes, readRunPickups, readSession, readSessions } from '../activity/reads.js';
import { currentRouteStops, localDateTime, routeStopsCache, runLookups, isOnScreen } from '../activity/run-context.js';
import { renderReportDetail } from '../activity/report-detail.js';
import { buildTripPdf, loadPdfWriter } from '../activity/trip-pdf.js';
import { rasterTileTemplate, vectorBaseMapRenderer } from '../activity/raster-map.js';

const LIVE_WINDOW_MIN = 10;

function localDayBound(date, end) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? '');
  if (!m) return null;
  const d = end ? new Date(+m[1], +m[2] - 1, +m[3], 23, 59, 59, 999) : new Date(+m[1], +m[2] - 1, +m[3], 0, 0, 0, 0);
  return d.toISOString();
}

export function saveFile(name, blob) {
  const url = URL.createObjectURL(blob);
  const a = h('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function createReportsTab(app) {
  const { state, client } = app;
  // Last fixes the list loaded, by run id; the Dashboard's status column reads them too.
  state.reportLastFixBySession = state.reportLastFixBySession ?? new Map();
  let section;
  let status;
  let listArea;
  let filters;
  let detailArea;
  let detail = null;
  let initialised = false;
  let visible = false;
  let loadSeq = 0;
  let lastList = null;
  const el = {};

  function closeDetail() {
    detail?.destroy();
    detail = null;
    detailArea.replaceChildren();
    detailArea.hidden = true;
    filters.hidden = false;
    listArea.hidden = false;
  }

  function fillTruckFilter() {
    const options = [h('option', { value: '' }, 'All trucks')];
    for (const truck of state.trucks) options.push(h('option', { value: String(truck.id) }, truck.name || truckDisplayName(truck.id)));
    if (state.simulatorTruck) {
      options.push(h('option', { value: String(state.simulatorTruck.id) }, `${state.simulatorTruck.name || 'Simulator'} (sim)`));
    }
    const keep = el.truck.value;
    el.truck.replaceChildren(...options);
    el.truck.value = keep;
  }

  async function loadReportsList() {
    const seq = ++loadSeq;
    closeDetail();
    setStatus(status, 'Loading…');
    try {
      await closeStaleSessions(client);
      let runs = await readSessions(client, {
        fromIso: localDayBound(el.from.value, false),
        toIso: localDayBound(el.to.value, true),
        truckId: el.truck.value || null,
        includeSimulations: el.sims.checked,
      });
      runs = runs.filter((run) => run.session_type !== 'order_capture');
      const pending = state.pendingReportSessionId;
      if (pending && !runs.some((run) => String(run.id) === String(pending))) {
        const one = await readSession(client, pending);
        if (one && one.session_type !== 'order_capture') runs.unshift(one);
      }
      let lastFix = new Map();
      if (runs.length) {
        try {
          const since = new Date(Date.now() - LIVE_WINDOW_MIN * 60000).toISOString();
          lastFix = lastFixBySession(await readRecentFixes(client, runs.map((run) => run.id), since));
        } catch (err) {
          console.warn('Reading the last fixes failed:', err?.message ?? err);
        }
      }
      if (seq !== loadSeq) return;
      state.reportLastFixBySession = lastFix;
      lastList = { runs, lastFix };
      drawList(runs, lastFix);
      setStatus(status, `${runs.length} run(s)`);
      if (pending) {
        state.pendingReportSessionId = null;
        const run = runs.find((r) => String(r.id) === String(pending));
        if (run) await openSessionReport(run);
      }
    } catch (err) {
      if (seq !== loadSeq) return;
      listArea.replaceChildren(h('p', { class: 'empty error' }, `Failed to load runs: ${err?.message ?? err}`));
      setStatus(status, 'Error', 'error');
    }
  }

  function drawList(runs, lastFix) {
    if (!runs.length) {
      listArea.replaceChildren(h('p', { class: 'empty' }, 'No route runs match these filters.'));
      return;
    }
    const lookups = runLookups(state);
    const stopsOf = routeStopsCache(state);
    const rows = runs.map((run) => {
      const st = deriveSessionStatus(run, { lastFixAt: lastFix.get(String(run.id)) ?? null, activeWindowMin: LIVE_WINDOW_MIN });
      const row = h('tr', { tabindex: '0', class: 'clickable', dataset: { sessionId: String(run.id) } },
        h('td', {}, localDateTime(run.started_at, { year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' })),
        h('td', {}, lookups.driversById.get(String(run.driver_id))?.name || '—'),
        h('td', {}, truckDisplayName(run.truck_id, lookups.trucksById), run.is_simulation ? h('span', { class: 'badge sim' }, 'SIM') : null),
        h('td', {}, run.route_number ?? '—'),
        h('td', {}, run.ended_at ? formatDuration(durationMinutes(run)) : ''),
        h('td', { class: 'num' }, ((Number(run.distance_meters) || 0) / METERS_PER_MILE).toFixed(1)),
        h('td', {}, formatStopsServiced(run, stopsOf(run.route_number))),
        h('td', { class: 'num' }, String(Number(run.total_extra_gallons) || 0)),
        h('td', {}, h('span', { class: `run-status ${st.cls}` }, st.label)),
      );
      row.addEventListener('click', () => void openSessionReport(run));
      row.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') void openSessionReport(run);
      });
      return row;
    });
    listArea.replaceChildren(h('table', { class: 'data-table run-table', id: 'report-runs' },
      h('thead', {}, h('tr', {}, ...['Started', 'Driver', 'Truck', 'Route', 'Duration', 'Miles', 'Stops', 'Extra gal', 'Status'].map((t) => h('th', {}, t)))),
      h('tbody', {}, rows)));
  }

  async function openSessionReport(runOrId) {
    const run = typeof runOrId === 'object' ? runOrId : await readSession(client, runOrId);
    if (!run) return;
    detail?.destroy();
    detail = null;
    filters.hidden = true;
    listArea.hidden = true;
    detailArea.hidden = false;
    detailArea.replaceChildren(h('p', { class: 'empty' }, 'Loading run…'));
    try {
      const [pickups, gpsFixes] = await Promise.all([readRunPickups(client, run.id), readRunFixes(client, run)]);
      const lookups = runLookups(state);
      const report = buildSessionReport(run, { pickups, gpsFixes, routeStops: currentRouteStops(state, run.route_number, lookups), lookups });
      detail = renderReportDetail(report, { onBack: closeDetail, onCsv: downloadSessionCsv, onPdf: downloadSessionPdf });
      detailArea.replaceChildren(detail.element);
    } catch (err) {
      detailArea.replaceChildren(
        h('button', { type: 'button', id: 'report-back', onclick: closeDetail }, '← Back to runs'),
        h('p', { class: 'empty error' }, `Failed to load run: ${err?.message ?? err}`),
      );
    }
  }

  function downloadSessionCsv(report, statusEl) {
    const name = `${tripFileBase(report)}.csv`;
    saveFile(name, new Blob([sessionCsvText(report)], { type: 'text/csv;charset=utf-8' }));
    setStatus(statusEl, `Saved ${name}.`, 'success');
  }

  async function downloadSessionPdf(report, statusEl) {
    let writer;
    try {
      writer = await loadPdfWriter();
    } catch (err) {
      console.error('The PDF writer could not load:', err);
      app.alert('PDF library not loaded.');
      return;
    }
    try {
      setStatus(statusEl, 'Making the PDF…');
      const made = await buildTripPdf(report, { ...writer, tileUrl: await rasterTileTemplate(), baseMap: await vectorBaseMapRenderer() });
      made.doc.save(made.fileName);
      const note = made.failedTiles
        ? ` ${made.failedTiles} of ${made.tiles} map tile(s) could not be loaded; the map shows a plain background there.`
        : '';
      setStatus(statusEl, `Saved ${made.fileName}.${note}`, 'success');
    } catch (err) {
      setStatus(statusEl, '');
      app.alert(`PDF export failed: ${err?.message ?? err}`);
    }
  }

  function initReportsTab() {
    if (initialised) return;
    initialised = true;
    fillTruckFilter();
    for (const input of [el.from, el.to, el.truck, el.sims]) input.addEventListener('change', () => void loadReportsList());
  }

  return {
    id: 'reports',
    label: 'Reports',
    mount(s) {
      section = s;
      status = h('p', { class: 'status', id: 'reports-status', role: 'status' });
      el.from = h('input', { type: 'date', id: 'report-from' });
      el.to = h('input', { type: 'date', id: 'report-to' });
      el.truck = h('select', { id: 'report-truck' }, h('option', { value: '' }, 'All trucks'));
      el.sims = h('input', { type: 'checkbox', id: 'report-sims' });
      const refresh = h('button', { type: 'button', id: 'reports-refresh', onclick: () => void loadReportsList() }, 'Refresh');
      filters = h('div', { class: 'report-filters' },
        h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'From'), el.from),
        h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'To'), el.to),
        h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Truck'), el.truck),
        h('label', { class: 'check small' }, el.sims, 'Include simulations'),
        refresh,
      );
      listArea = h('div', { class: 'table-wrap', id: 'report-list' });
      detailArea = h('div', { hidden: true });
      section.append(h('div', { class: 'tab-head' }, h('h2', {}, 'Reports')), filters, status, listArea, detailArea);
    },
    // After every data load: names and route stops may have changed.
    render() {
      if (!initialised) return;
      fillTruckFilter();
      if (lastList && !detail) drawList(lastList.runs, lastList.lastFix);
    },
    show() {
      if (!isOnScreen(section)) return;
      initReportsTab();
      if (visible) return;
      visible = true;
      void loadReportsList();
    },
    hide() {
      visible = false;
      closeDetail();
    },
    signOut() {
      visible = false;
      closeDetail();
    },
    api: { loadReportsList, openSessionReport, downloadSessionCsv, downloadSessionPdf },
  };
}
