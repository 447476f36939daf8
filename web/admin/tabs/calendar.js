// The Calendar tab: which routes run on which day of a month and which of their stops are due,
// with route and customer filters, the day panel, and every route's weekdays.

import { WEEKDAY_CODES, formatLocalDate, normalizeWeekdays, routeHasWeekdays, toLocalDate } from '../../shared/scheduling.js';
import { inferWeekdaysFromRouteName } from '../../shared/route-weekdays.js';
import { routeDisplayName } from '../../shared/route-stops.js';
import { TABLES } from '../state.js';
import { h } from '../dom.js';
import { buildIndex, newCalendarState, renderDayPanel, renderMonth } from '../calendar-view.js';

const CUSTOMER_HITS = 8;
const key = (id) => String(id);

export function createCalendarTab(app) {
  const { state, client } = app;
  const vs = newCalendarState();
  vs.customerId = null;
  let customerText = '';
  let root;
  let banner;

  const clearFocus = () => {
    vs.focus = null;
    vs.highlight = null;
    vs.confirm = null;
  };

  async function persistRouteWeekdays(routeNumber, weekdays) {
    const codes = normalizeWeekdays(weekdays);
    const { error } = await client.from(TABLES.routes).update({ weekdays: codes }).eq('route_number', routeNumber);
    if (error) {
      console.error('Saving weekdays failed:', error);
      banner.hidden = false;
      banner.replaceChildren(h('strong', {}, 'Could not save weekdays.'), ` ${error.message ?? ''}`);
      return false;
    }
    state.routes = state.routes.map((r) => (Number(r.route_number) === Number(routeNumber) ? { ...r, weekdays: codes } : r));
    if (Number(state.selectedRouteNumber) === Number(routeNumber)) state.routeDraftWeekdays = codes;
    app.renderRoutes?.();
    render();
    return true;
  }

  function filters() {
    const routes = [...state.routes].sort((a, b) => a.route_number - b.route_number);
    const select = h('select', { id: 'cal-route-filter' },
      h('option', { value: '' }, 'All routes'),
      routes.map((r) => h('option', { value: String(r.route_number), selected: Number(vs.routeFilter) === Number(r.route_number) }, `R${r.route_number} — ${routeDisplayName(r)}`)));
    select.addEventListener('change', () => {
      vs.routeFilter = select.value === '' ? null : Number(select.value);
      clearFocus();
      render();
    });
    const input = h('input', { type: 'search', id: 'cal-customer-filter', placeholder: 'Customer…', value: customerText, autocomplete: 'off' });
    const hits = h('div', { class: 'search-results' });
    const showHits = () => {
      const q = input.value.trim().toLowerCase();
      if (!q || vs.customerId != null) {
        hits.replaceChildren();
        return;
      }
      const found = state.clients.filter((c) => [c.name, c.phone, c.email].some((v) => String(v ?? '').toLowerCase().includes(q))).slice(0, CUSTOMER_HITS);
      hits.replaceChildren(...(found.length ? found.map((c) => h('button', {
        type: 'button', class: 'search-hit',
        onclick: () => {
          vs.customerId = c.id;
          customerText = c.name;
          clearFocus();
          render();
        },
      }, c.name)) : [h('p', { class: 'hint' }, 'No customers')]));
    };
    input.addEventListener('input', () => {
      customerText = input.value;
      const wasLocked = vs.customerId != null;
      vs.customerId = null;
      clearFocus();
      if (wasLocked || !input.value.trim()) render();
      else showHits();
    });
    const clear = h('button', {
      type: 'button', id: 'cal-clear',
      onclick: () => {
        vs.routeFilter = null;
        vs.customerId = null;
        customerText = '';
        clearFocus();
        render();
      },
    }, 'Clear filters');
    queueMicrotask(showHits);
    return h('div', { class: 'toolbar cal-filters' },
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Route'), select),
      h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Customer'), h('span', { class: 'search-box' }, input, hits)),
      clear);
  }

  function weekdaysList() {
    const routes = [...state.routes].sort((a, b) => a.route_number - b.route_number);
    return h('div', { class: 'route-weekdays', id: 'route-weekdays' },
      h('h3', {}, 'Route weekdays'),
      h('p', { class: 'hint' }, 'These days are when the route can run. Stops still filter by their own cadence on that day.'),
      routes.map((r) => {
        const codes = normalizeWeekdays(r.weekdays);
        const guess = codes.length ? [] : inferWeekdaysFromRouteName(r.name);
        return h('div', { class: 'weekday-row', dataset: { routeNumber: String(r.route_number) } },
          h('span', { class: 'route-chip' }, `R${r.route_number}`), h('span', { class: 'row-title' }, routeDisplayName(r)),
          codes.length ? null : h('span', { class: 'badge warn' }, 'Not on calendar'),
          h('span', { class: 'segments weekdays' }, WEEKDAY_CODES.map((code) => h('button', {
            type: 'button', class: 'segment', dataset: { day: code }, 'aria-pressed': String(codes.includes(code)),
            onclick: () => void persistRouteWeekdays(r.route_number, codes.includes(code) ? codes.filter((c) => c !== code) : [...codes, code]),
          }, code))),
          guess.length ? h('button', { type: 'button', class: 'small use-guess', onclick: () => void persistRouteWeekdays(r.route_number, guess) }, `Use “${guess.join(', ')}” from name`) : null);
      }));
  }

  function render() {
    if (!root) return;
    const unscheduled = state.routes.filter((r) => !routeHasWeekdays(r.weekdays)).length;
    banner.hidden = !(unscheduled && vs.customerId == null);
    if (!banner.hidden) {
      banner.replaceChildren(h('strong', {}, `${unscheduled} ${unscheduled === 1 ? 'route' : 'routes'} need weekdays`),
        ' before they show on the calendar. Set them in the list below (or in Routes → Runs on).');
    }
    const focused = document.activeElement?.id;
    const index = buildIndex(state);
    const onStop = (waypointId) => app.openWaypointInCustomers(waypointId);
    const { header, grid, filtered } = renderMonth({ state, vs, index, redraw: render });
    root.replaceChildren(filters(), h('div', { class: 'calendar' }, h('div', { class: 'cal-main' }, header, grid), renderDayPanel({ state, vs, index, filtered, redraw: render, onStop })), weekdaysList());
    // A filter typed into keeps its focus across the redraw.
    if (focused === 'cal-customer-filter') {
      const input = root.querySelector('#cal-customer-filter');
      input.focus();
      input.setSelectionRange(input.value.length, input.value.length);
    }
  }

  // The Dashboard's upcoming rows: that day, filtered to the route, highlighted and focused.
  function openDay(date, routeNumber) {
    const day = toLocalDate(date);
    if (!day) return;
    Object.assign(vs, { year: day.getFullYear(), month: day.getMonth(), selected: formatLocalDate(day), customerId: null, confirm: null });
    Object.assign(vs, { routeFilter: Number(routeNumber), highlight: Number(routeNumber), focus: Number(routeNumber) });
    customerText = '';
    render();
  }

  return {
    id: 'calendar',
    label: 'Calendar',
    mount(section) {
      banner = h('p', { class: 'banner', id: 'calendar-banner', hidden: true });
      root = h('div', { class: 'calendar-tab', id: 'calendar-root' });
      section.append(h('div', { class: 'tab-head' }, h('h2', {}, 'Calendar')), banner, root);
    },
    render,
    api: { persistRouteWeekdays, openDay },
  };
}
