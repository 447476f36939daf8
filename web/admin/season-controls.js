// The Seasonal toggle of a waypoint row with its start and end month selects (disabled while off).
// write(values) stores the changed columns.

import { MONTH_NAMES } from '../shared/customer-view.js';
import { DEFAULT_SEASON_END, DEFAULT_SEASON_START, seasonMonthValues, seasonToggleValues } from '../shared/route-stops.js';
import { h } from './dom.js';

export function seasonControls(waypoint, write) {
  const on = waypoint.seasonal_start_month != null && waypoint.seasonal_end_month != null;
  const select = (value, fallback, cls, label) => h('select', { class: cls, disabled: !on, 'aria-label': label },
    MONTH_NAMES.map((m, i) => h('option', { value: String(i + 1), selected: Number(value ?? fallback) === i + 1 }, m)));
  const start = select(waypoint.seasonal_start_month, DEFAULT_SEASON_START, 'season-start', 'Season starts');
  const end = select(waypoint.seasonal_end_month, DEFAULT_SEASON_END, 'season-end', 'Season ends');
  const writePair = () => write(seasonMonthValues(start.value, end.value));
  start.addEventListener('change', writePair);
  end.addEventListener('change', writePair);
  const toggle = h('input', { type: 'checkbox', class: 'seasonal-toggle', checked: on });
  toggle.addEventListener('change', () => write(seasonToggleValues(toggle.checked)));
  return h('span', { class: 'season' }, h('label', { class: 'check small' }, toggle, 'Seasonal'), start, end);
}
