// The month grid and day panel shared by the Calendar tab and a customer's "Schedule": which
// routes run each day and which stops are due, all through the shared scheduling rules.

import { buildMonthGrid, formatLocalDate, routesForDate, shortCadenceLabel, toLocalDate, weekdayCodeForDate } from '../shared/scheduling.js';
import { countStopsDueOnDate, customerDueCount, scheduleIndex, stopStatusOnDate, waypointStatusOnDate } from '../shared/schedule-views.js';
import { routeDisplayName } from '../shared/route-stops.js';
import { h } from './dom.js';

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const key = (id) => String(id);

export function longDate(value) {
  const d = toLocalDate(value);
  return d ? d.toLocaleDateString('en-US', { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' }) : '';
}

export function newCalendarState(today = new Date()) {
  return { year: today.getFullYear(), month: today.getMonth(), selected: formatLocalDate(today), routeFilter: null, highlight: null, focus: null, confirm: null };
}

export function buildIndex(state) {
  return scheduleIndex({ routes: state.routes, routeWaypoints: state.routeWaypoints, waypoints: state.waypoints, entries: state.waypointServices, services: state.services });
}

// vs: the view's own state (see newCalendarState) plus customerId (or null). redraw(): draw again.
// onStop(waypointId, customer): a stop clicked in the day panel.
export function renderMonth({ state, vs, index, redraw, compact = false }) {
  const todayText = formatLocalDate(new Date());
  const routes = [...state.routes].sort((a, b) => a.route_number - b.route_number);
  const filtered = vs.routeFilter == null ? routes : routes.filter((r) => Number(r.route_number) === Number(vs.routeFilter));
  const highlightRoute = vs.highlight == null ? null : index.routeByNumber.get(Number(vs.highlight));
  const runs = (route, date) => routesForDate([route], date).length > 0;

  const shift = (delta) => {
    const m = vs.month + delta;
    vs.year += Math.floor(m / 12);
    vs.month = ((m % 12) + 12) % 12;
    vs.confirm = null;
    redraw();
  };
  const header = h('div', { class: `cal-head${compact ? ' compact' : ''}` },
    h('button', { type: 'button', class: 'small cal-prev', 'aria-label': 'Previous month', onclick: () => shift(-1) }, '‹'),
    h('strong', { class: 'cal-title' }, `${MONTHS[vs.month]} ${vs.year}`),
    h('button', { type: 'button', class: 'small cal-next', 'aria-label': 'Next month', onclick: () => shift(1) }, '›'),
    h('button', {
      type: 'button', class: 'small cal-today',
      onclick: () => {
        const now = new Date();
        vs.year = now.getFullYear();
        vs.month = now.getMonth();
        vs.selected = todayText;
        vs.focus = null;
        vs.confirm = null;
        if (highlightRoute && !runs(highlightRoute, now)) vs.highlight = null;
        redraw();
      },
    }, 'Today'));

  const cell = (c) => {
    const date = formatLocalDate(c.date);
    const body = [];
    let marked = false;
    let title = '';
    if (highlightRoute) {
      const counts = countStopsDueOnDate(index, highlightRoute.route_number, date, { customerId: vs.customerId ?? undefined });
      const on = runs(highlightRoute, date);
      const name = routeDisplayName(highlightRoute);
      if (on) {
        body.push(h('span', { class: 'cal-count' }, String(counts.due)));
        marked = counts.due > 0;
        if (vs.customerId != null) title = `${counts.due}${counts.due === 1 ? ' stop' : ' stops'} due on ${name}`;
        else title = counts.due ? `${counts.due} of ${counts.total} stops due on ${name}` : `${name} runs — no stops due`;
      }
    } else if (vs.customerId != null) {
      const n = customerDueCount(index, vs.customerId, date);
      if (n) {
        body.push(h('span', { class: 'cal-dot' }, String(n)));
        title = `${n} ${n === 1 ? 'stop' : 'stops'} due`;
        marked = true;
      }
    } else {
      const day = routesForDate(filtered, date);
      body.push(...day.slice(0, 3).map((r) => h('span', { class: 'cal-chip' }, `R${r.route_number}`)));
      if (day.length > 3) body.push(h('span', { class: 'cal-chip more' }, `+${day.length - 3}`));
      marked = day.length > 0;
    }
    const classes = ['cal-day', c.inMonth ? '' : 'outside', date === todayText ? 'today' : '', date === vs.selected ? 'selected' : '',
      marked ? (highlightRoute ? 'highlighted' : 'has-runs') : (highlightRoute && runs(highlightRoute, date) ? 'muted' : '')].filter(Boolean).join(' ');
    return h('button', {
      type: 'button', class: classes, title: title || null, dataset: { date },
      onclick: () => {
        vs.selected = date;
        vs.focus = null;
        vs.confirm = null;
        if (highlightRoute && !runs(highlightRoute, date)) vs.highlight = null;
        redraw();
      },
    }, h('span', { class: 'cal-num' }, String(c.day)), h('span', { class: 'cal-marks' }, body));
  };
  const grid = h('div', { class: 'cal-grid' },
    ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].map((d) => h('span', { class: 'cal-wd' }, d)),
    buildMonthGrid(vs.year, vs.month).flat().map(cell));
  return { header, grid, filtered };
}

function stopLine(waypoint, extra) {
  return h('span', { class: 'row-main' }, h('span', { class: 'row-title' }, waypoint?.label || waypoint?.address || 'Stop'), h('span', { class: 'row-sub' }, extra));
}

export function renderDayPanel({ state, vs, index, filtered, redraw, onStop }) {
  if (!vs.selected) return h('div', { class: 'day-panel' }, h('h3', {}, 'Select a day'), h('p', { class: 'hint' }, 'Click any day to preview.'));
  const date = vs.selected;
  const heading = h('h3', { class: 'day-title' }, longDate(date));
  const customers = new Map(state.clients.map((c) => [key(c.id), c]));
  const toggleHighlight = (n) => {
    vs.highlight = Number(vs.highlight) === Number(n) ? null : Number(n);
    redraw();
  };

  if (vs.customerId != null) {
    const mine = state.waypoints.filter((w) => key(w.customer_id) === key(vs.customerId));
    if (!mine.length) return h('div', { class: 'day-panel' }, heading, h('p', { class: 'hint' }, 'This customer has no waypoints.'));
    return h('div', { class: 'day-panel' }, heading, h('ul', { class: 'day-stops' }, mine.map((w) => {
      const status = waypointStatusOnDate(index, w.id, date);
      const cadence = shortCadenceLabel(index.cadenceOf(w.id).frequency);
      return h('li', { class: 'day-stop', dataset: { waypointId: key(w.id) } },
        h('button', { type: 'button', class: 'link-button', onclick: () => onStop?.(w.id) }, stopLine(w, `${cadence} · ${status.label}`)),
        status.routes.length
          ? status.routes.map((r) => h('button', { type: 'button', class: `small route-pill${Number(vs.highlight) === Number(r.route_number) ? ' active' : ''}`, onclick: () => toggleHighlight(r.route_number) },
            `${routeDisplayName(r)}${status.dueRoutes.some((n) => Number(n) === Number(r.route_number)) ? ' · due' : ''}`))
          : h('span', { class: 'hint' }, 'Not on a route'));
    })));
  }

  const day = routesForDate(filtered, date);
  if (!day.length) {
    return h('div', { class: 'day-panel' }, heading,
      h('p', { class: 'hint' }, `No scheduled routes on ${weekdayCodeForDate(date)}${vs.routeFilter != null ? ' for this filter' : ''}. Assign weekdays below or clear filters.`));
  }
  const focused = day.find((r) => Number(r.route_number) === Number(vs.focus)) ?? day[0];
  const pills = day.map((r) => {
    const c = countStopsDueOnDate(index, r.route_number, date);
    return h('button', {
      type: 'button', class: `route-pill${r === focused ? ' active' : ''}`, dataset: { routeNumber: String(r.route_number) },
      onclick: () => {
        vs.focus = Number(r.route_number);
        toggleHighlight(r.route_number);
      },
    }, h('strong', {}, `R${r.route_number}`), ` ${routeDisplayName(r)} `, h('span', { class: 'hint' }, `${c.due}/${c.total} due`));
  });
  const counts = countStopsDueOnDate(index, focused.route_number, date);
  const ids = index.stopsByRoute.get(Number(focused.route_number)) ?? [];
  const due = [];
  const notDue = [];
  for (const id of ids) {
    const w = index.waypointsById.get(id);
    const status = stopStatusOnDate(index, focused, id, date);
    const customer = customers.get(key(w.customer_id));
    const line = h('li', { class: 'day-stop', dataset: { waypointId: id } },
      h('button', { type: 'button', class: 'link-button', onclick: () => { vs.confirm = id; redraw(); } },
        stopLine(w, `${customer?.name ?? ''} · ${shortCadenceLabel(index.cadenceOf(id).frequency)} · ${status.label}`)),
      vs.confirm === id
        ? h('span', { class: 'confirm' }, `Open ${customer?.name ?? 'this customer'} in Customers?`,
          h('button', { type: 'button', class: 'small primary', onclick: () => { vs.confirm = null; onStop?.(id); } }, 'Go to customer'),
          h('button', { type: 'button', class: 'small', onclick: () => { vs.confirm = null; redraw(); } }, 'Cancel'))
        : null);
    (status.due ? due : notDue).push(line);
  }
  return h('div', { class: 'day-panel' }, heading, h('div', { class: 'route-pills' }, pills),
    h('div', { class: 'route-card' },
      h('strong', {}, routeDisplayName(focused)),
      h('p', { class: 'hint' }, `${counts.due} of ${counts.total} stops due${counts.needsAnchor ? ` · ${counts.needsAnchor} need anchor` : ''}`),
      h('h4', {}, `Due (${due.length})`),
      due.length ? h('ul', { class: 'day-stops due' }, due) : h('p', { class: 'hint' }, 'None due'),
      h('details', { open: notDue.some((li) => li.dataset.waypointId === vs.confirm) },
        h('summary', {}, `Not due this day (${notDue.length})`), h('ul', { class: 'day-stops' }, notDue))));
}

// A customer's own calendar: compact, locked to the customer, its state kept across re-renders.
const customerViews = new Map();
export function mountCalendarView(element, { app, customerId, compact = true, onStop }) {
  const { state } = app;
  if (!customerViews.has(key(customerId))) customerViews.set(key(customerId), newCalendarState());
  const vs = customerViews.get(key(customerId));
  vs.customerId = customerId;
  if (state.calendarHighlightRoute === null) vs.highlight = null;
  state.calendarHighlightRoute = undefined;
  const draw = () => {
    const index = buildIndex(state);
    const { header, grid, filtered } = renderMonth({ state, vs, index, redraw: draw, compact });
    element.replaceChildren(h('div', { class: 'calendar compact' }, h('div', { class: 'cal-main' }, header, grid),
      renderDayPanel({ state, vs, index, filtered, redraw: draw, onStop })));
  };
  draw();
  return { redraw: draw };
}
