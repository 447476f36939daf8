// Which routes run on a day and which stops are due on it. The driver app, the office calendar,
// the dashboard and the schedule audit all ask these functions, so they always agree.
//
// A date is held as a local date-time at 12:00 noon: a daylight-saving shift of an hour either
// way never moves it to another calendar day, and whole-day arithmetic rounds cleanly.

export const WEEKDAY_CODES = Object.freeze(['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);

const DAY_MS = 24 * 60 * 60 * 1000;
const WEEK_MS = 7 * DAY_MS;
const DATE_PREFIX = /^(\d{4})-(\d{2})-(\d{2})/;

function localNoon(year, monthIndex, day) {
  return new Date(year, monthIndex, day, 12, 0, 0, 0);
}

export function normalizeWeekdays(list) {
  if (!Array.isArray(list)) return [];
  const present = new Set();
  for (const item of list) {
    if (typeof item !== 'string') continue;
    const code = item.trim();
    if (WEEKDAY_CODES.includes(code)) present.add(code);
  }
  return WEEKDAY_CODES.filter((code) => present.has(code));
}

export function routeHasWeekdays(list) {
  return normalizeWeekdays(list).length > 0;
}

// A Date keeps its local calendar day; text must start with a real calendar date.
export function toLocalDate(value) {
  if (value instanceof Date) {
    if (Number.isNaN(value.getTime())) return null;
    return localNoon(value.getFullYear(), value.getMonth(), value.getDate());
  }
  if (typeof value !== 'string') return null;
  const m = DATE_PREFIX.exec(value.trim());
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = localNoon(year, month - 1, day);
  // "2026-02-30" would roll over into March: not a date.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

const pad2 = (n) => String(n).padStart(2, '0');

export function formatLocalDate(value) {
  const date = toLocalDate(value);
  if (!date) return '';
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function weekdayCodeForDate(value) {
  const date = toLocalDate(value);
  if (!date) return null;
  return WEEKDAY_CODES[(date.getDay() + 6) % 7];
}

export function startOfWeekMonday(value) {
  const date = toLocalDate(value);
  if (!date) return null;
  const back = (date.getDay() + 6) % 7; // Monday 0 ... Sunday 6
  return localNoon(date.getFullYear(), date.getMonth(), date.getDate() - back);
}

export function weeksBetweenMondays(a, b) {
  const from = startOfWeekMonday(a);
  const to = startOfWeekMonday(b);
  if (!from || !to) return null;
  // Rounding absorbs the hour a daylight-saving change adds or removes.
  return Math.round((to.getTime() - from.getTime()) / WEEK_MS);
}

export function weekdayOrdinalInMonth(value) {
  const date = toLocalDate(value);
  if (!date) return null;
  return Math.floor((date.getDate() - 1) / 7) + 1;
}

export function routeRunsOnDate(weekdays, date) {
  const codes = normalizeWeekdays(weekdays);
  if (codes.length === 0) return false;
  const code = weekdayCodeForDate(date);
  return code !== null && codes.includes(code);
}

export function routeRunsOnDateOrUnscheduled(weekdays, date) {
  if (!routeHasWeekdays(weekdays)) return true;
  return routeRunsOnDate(weekdays, date);
}

function normalizeFrequency(frequency) {
  if (frequency === null || frequency === undefined) return 'weekly';
  const text = String(frequency).toLowerCase().replace(/[-\s]/g, '');
  return text === '' ? 'weekly' : text;
}

export function stopCadenceOnDate({ frequency, cadence_anchor_date } = {}, date) {
  const day = toLocalDate(date);
  if (!day) return { due: false, reason: 'invalid-date', needsAnchor: false };
  const kind = normalizeFrequency(frequency);
  const anchor = toLocalDate(cadence_anchor_date);
  if (kind === 'weekly') return { due: true, reason: 'weekly', needsAnchor: false };
  if (kind === 'biweekly') {
    if (!anchor) return { due: true, reason: 'biweekly-no-anchor', needsAnchor: true };
    const on = weeksBetweenMondays(anchor, day) % 2 === 0;
    return { due: on, reason: on ? 'biweekly-on' : 'biweekly-off', needsAnchor: false };
  }
  if (kind === 'monthly') {
    // The n-th occurrence of whatever weekday the route runs; the anchor's weekday is not compared.
    const wanted = anchor ? weekdayOrdinalInMonth(anchor) : 1;
    const on = weekdayOrdinalInMonth(day) === wanted;
    return { due: on, reason: on ? 'monthly-on' : 'monthly-off', needsAnchor: !anchor };
  }
  return { due: true, reason: 'unknown-frequency', needsAnchor: false };
}

export function stopDueOnRouteDate({
  routeWeekdays,
  frequency,
  cadence_anchor_date,
  date,
  seasonActive = true,
} = {}) {
  if (!seasonActive) {
    return { due: false, reason: 'seasonal-or-inactive', routeRuns: false, needsAnchor: false };
  }
  const scheduled = routeHasWeekdays(routeWeekdays);
  if (!toLocalDate(date)) {
    return { due: false, reason: 'invalid-date', routeRuns: false, scheduled, needsAnchor: false };
  }
  if (!routeRunsOnDateOrUnscheduled(routeWeekdays, date)) {
    return { due: false, reason: 'route-off-day', routeRuns: false, scheduled, needsAnchor: false };
  }
  return { ...stopCadenceOnDate({ frequency, cadence_anchor_date }, date), routeRuns: true, scheduled };
}

// Home rows always stay: the driver starts and ends there whatever the date.
export function filterStopsForRunDate(stops, routeWeekdays, date, { seasonActiveFn } = {}) {
  if (!Array.isArray(stops)) return [];
  return stops.filter((stop) => {
    if (!stop || typeof stop !== 'object') return false;
    if (stop.is_home === true) return true;
    return stopDueOnRouteDate({
      routeWeekdays,
      frequency: stop.frequency,
      cadence_anchor_date: stop.cadence_anchor_date,
      date,
      seasonActive: typeof seasonActiveFn === 'function' ? seasonActiveFn(stop) : true,
    }).due;
  });
}

export function routesForDate(routes, date, { includeUnscheduled = false } = {}) {
  if (!Array.isArray(routes) || !toLocalDate(date)) return [];
  return routes.filter((route) => {
    if (!route || typeof route !== 'object') return false;
    if (!routeHasWeekdays(route.weekdays)) return includeUnscheduled;
    return routeRunsOnDate(route.weekdays, date);
  });
}

// Weeks of seven cells from the Monday on or before the 1st: six weeks, then trailing weeks
// holding no day of the month are dropped while more than four remain.
export function buildMonthGrid(year, monthIndex) {
  const first = localNoon(year, monthIndex, 1);
  const month = first.getMonth();
  const start = startOfWeekMonday(first);
  const weeks = [];
  for (let w = 0; w < 6; w++) {
    const week = [];
    for (let d = 0; d < 7; d++) {
      const date = localNoon(start.getFullYear(), start.getMonth(), start.getDate() + w * 7 + d);
      week.push({ date, day: date.getDate(), inMonth: date.getMonth() === month, weekday: WEEKDAY_CODES[d] });
    }
    weeks.push(week);
  }
  while (weeks.length > 4 && !weeks[weeks.length - 1].some((cell) => cell.inMonth)) weeks.pop();
  return weeks;
}

function ordinalSuffix(n) {
  if (n === 1) return 'st';
  if (n === 2) return 'nd';
  if (n === 3) return 'rd';
  return 'th';
}

export function describeCadence(frequency, anchor) {
  const kind = normalizeFrequency(frequency);
  const anchorDate = toLocalDate(anchor);
  if (kind === 'biweekly') {
    return anchorDate
      ? `Every other week (anchor ${formatLocalDate(anchorDate)})`
      : 'Every other week — set an anchor date';
  }
  if (kind === 'monthly') {
    if (!anchorDate) return 'Monthly (1st matching weekday — set anchor to change)';
    const n = weekdayOrdinalInMonth(anchorDate);
    return `Monthly (${n}${ordinalSuffix(n)} ${weekdayCodeForDate(anchorDate)} of month)`;
  }
  return 'Weekly';
}

export function shortCadenceLabel(frequency) {
  const kind = normalizeFrequency(frequency);
  if (kind === 'biweekly') return 'Biweekly';
  if (kind === 'monthly') return 'Monthly';
  return 'Weekly';
}

// A stop on several routes is due when any of them runs that day and its cadence falls on it;
// a stop on no route follows its cadence alone.
export function waypointDueOnDate({
  date,
  frequency,
  cadence_anchor_date,
  routes,
  seasonActive = true,
} = {}) {
  if (!seasonActive) return { due: false, reason: 'seasonal-or-inactive', dueRoutes: [], needsAnchor: false };
  const list = Array.isArray(routes) ? routes.filter((r) => r && typeof r === 'object') : [];
  if (list.length === 0) {
    return {
      ...stopDueOnRouteDate({ routeWeekdays: [], frequency, cadence_anchor_date, date }),
      dueRoutes: [],
    };
  }
  const dueRoutes = list
    .filter((route) => stopDueOnRouteDate({ routeWeekdays: route.weekdays, frequency, cadence_anchor_date, date }).due)
    .map((route) => route.route_number);
  const { needsAnchor } = stopCadenceOnDate({ frequency, cadence_anchor_date }, date);
  return {
    due: dueRoutes.length > 0,
    reason: dueRoutes.length > 0 ? 'due-on-route' : 'not-this-day',
    dueRoutes,
    needsAnchor,
  };
}
