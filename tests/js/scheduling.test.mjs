import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import {
  WEEKDAY_CODES,
  normalizeWeekdays,
  routeHasWeekdays,
  toLocalDate,
  formatLocalDate,
  weekdayCodeForDate,
  startOfWeekMonday,
  weeksBetweenMondays,
  weekdayOrdinalInMonth,
  routeRunsOnDate,
  routeRunsOnDateOrUnscheduled,
  stopCadenceOnDate,
  stopDueOnRouteDate,
  filterStopsForRunDate,
  routesForDate,
  buildMonthGrid,
  describeCadence,
  shortCadenceLabel,
  waypointDueOnDate,
} from '../../web/shared/scheduling.js';

// Every date rule must give the same answer wherever the device is. These zones cover no
// daylight saving, northern and southern shifts, a 30-minute shift (Lord Howe) and a shift at
// local midnight (Santiago), where a midnight-based date would land on the day before.
const ZONES = ['UTC', 'America/New_York', 'Europe/Berlin', 'Pacific/Auckland', 'Australia/Lord_Howe', 'America/Santiago'];

const fmt = (d) => formatLocalDate(d);

function zoneSuite(zone) {
  describe(`in ${zone}`, () => {
    before(() => {
      process.env.TZ = zone;
    });

    test('normalizeWeekdays keeps valid codes once, Monday first', () => {
      const cases = [
        [['Sun', 'Mon', 'mon', 'Mon'], ['Mon', 'Sun']],
        [[' Fri ', 'Tue', 'Tuesday', 'TUE'], ['Tue', 'Fri']],
        [['Sat', 'Thu', 'Wed', 'Tue', 'Mon', 'Sun', 'Fri'], WEEKDAY_CODES],
        [[1, null, {}, 'Wed'], ['Wed']],
        [[], []],
        ['Mon', []],
        [null, []],
        [undefined, []],
        [{ 0: 'Mon', length: 1 }, []],
      ];
      for (const [input, want] of cases) assert.deepEqual(normalizeWeekdays(input), want, JSON.stringify(input));
      assert.equal(routeHasWeekdays(['mon', 'x']), false);
      assert.equal(routeHasWeekdays([' Sun']), true);
      assert.equal(routeHasWeekdays(null), false);
    });

    test('toLocalDate and formatLocalDate: local noon, real calendar days only', () => {
      const cases = [
        ['2026-03-08', '2026-03-08'],
        ['2026-03-08T23:59:59Z', '2026-03-08'], // the text's own date, not a time-zone conversion
        ['  2026-11-01', '2026-11-01'],
        ['2024-02-29', '2024-02-29'],
        ['2026-02-29', ''],
        ['2026-13-01', ''],
        ['2026-00-10', ''],
        ['2026-04-31', ''],
        ['26-03-08', ''],
        ['March 8 2026', ''],
        ['', ''],
        [null, ''],
        [undefined, ''],
        [1772971200000, ''],
        [new Date('invalid'), ''],
        [new Date(2026, 2, 8, 0, 30), '2026-03-08'],
        [new Date(2026, 2, 8, 23, 59), '2026-03-08'],
      ];
      for (const [input, want] of cases) assert.equal(fmt(input), want, String(input));
      const d = toLocalDate('2026-03-08');
      assert.equal(d.getHours(), 12);
      assert.equal(toLocalDate(new Date(2026, 2, 8, 1)).getHours(), 12);
      assert.equal(toLocalDate('nope'), null);
      const source = new Date(2026, 5, 1, 7);
      toLocalDate(source);
      assert.equal(source.getHours(), 7, 'the given Date is not changed');
    });

    test('weekday codes, Mondays, week distances and ordinals', () => {
      const codes = [
        ['2026-03-02', 'Mon'], ['2026-03-04', 'Wed'], ['2026-03-08', 'Sun'], ['2026-03-29', 'Sun'],
        ['2026-11-01', 'Sun'], ['2026-04-05', 'Sun'], ['2027-02-01', 'Mon'],
      ];
      for (const [date, code] of codes) assert.equal(weekdayCodeForDate(date), code, date);
      assert.equal(weekdayCodeForDate('x'), null);

      const mondays = [
        ['2026-03-04', '2026-03-02'],
        ['2026-03-08', '2026-03-02'], // a Sunday belongs to the week of the Monday before
        ['2026-03-09', '2026-03-09'],
        ['2026-03-01', '2026-02-23'],
        ['2027-01-01', '2026-12-28'],
      ];
      for (const [date, monday] of mondays) assert.equal(fmt(startOfWeekMonday(date)), monday, date);
      assert.equal(startOfWeekMonday(''), null);

      const weeks = [
        ['2026-03-04', '2026-03-16', 2],
        ['2026-03-04', '2026-03-22', 2],
        ['2026-03-04', '2026-03-09', 1],
        ['2026-03-04', '2026-03-08', 0],
        ['2026-03-04', '2026-02-18', -2],
        ['2026-03-02', '2026-11-02', 35], // across both daylight-saving changes
        ['2025-12-29', '2026-12-28', 52],
      ];
      for (const [a, b, n] of weeks) assert.equal(weeksBetweenMondays(a, b), n, `${a} → ${b}`);
      assert.equal(weeksBetweenMondays('x', '2026-03-02'), null);

      const ordinals = [['2026-03-01', 1], ['2026-03-07', 1], ['2026-03-08', 2], ['2026-03-10', 2], ['2026-03-29', 5], ['2026-03-31', 5]];
      for (const [date, n] of ordinals) assert.equal(weekdayOrdinalInMonth(date), n, date);
    });

    test('route runs on a date', () => {
      const cases = [
        // weekdays, date, runs, runs-or-unscheduled
        [['Mon', 'Thu'], '2026-03-09', true, true],
        [['Mon', 'Thu'], '2026-03-10', false, false],
        [['mon'], '2026-03-09', false, true], // no valid code: unscheduled
        [[], '2026-03-10', false, true],
        [null, '2026-03-10', false, true],
        [['Sun'], '2026-03-08', true, true],
        [['Mon'], 'not a date', false, false],
      ];
      for (const [weekdays, date, runs, either] of cases) {
        assert.equal(routeRunsOnDate(weekdays, date), runs, `${weekdays} ${date}`);
        assert.equal(routeRunsOnDateOrUnscheduled(weekdays, date), either, `${weekdays} ${date} (or unscheduled)`);
      }
    });

    test('stop cadence on a date', () => {
      const biweekly = { frequency: 'biweekly', cadence_anchor_date: '2026-03-04' };
      const monthly10 = { frequency: 'monthly', cadence_anchor_date: '2026-03-10' };
      const cases = [
        [{}, '2026-03-09', true, 'weekly', false],
        [{ frequency: null }, '2026-03-09', true, 'weekly', false],
        [{ frequency: '' }, '2026-03-09', true, 'weekly', false],
        [{ frequency: 'Weekly' }, '2026-03-09', true, 'weekly', false],
        [{}, '2026-02-30', false, 'invalid-date', false],
        [{ frequency: 'biweekly' }, '2026-03-09', true, 'biweekly-no-anchor', true],
        [{ frequency: 'biweekly', cadence_anchor_date: 'soon' }, '2026-03-09', true, 'biweekly-no-anchor', true],
        [biweekly, '2026-03-16', true, 'biweekly-on', false],
        [biweekly, '2026-03-22', true, 'biweekly-on', false],
        [biweekly, '2026-03-09', false, 'biweekly-off', false],
        [biweekly, '2026-03-04', true, 'biweekly-on', false],
        [biweekly, '2026-03-02', true, 'biweekly-on', false], // same week, before the anchor day
        [biweekly, '2026-02-16', true, 'biweekly-on', false], // two weeks before the anchor
        [biweekly, '2026-02-23', false, 'biweekly-off', false],
        [biweekly, '2026-11-02', false, 'biweekly-off', false], // 35 weeks later
        [biweekly, '2026-11-09', true, 'biweekly-on', false],
        [{ frequency: 'Bi-Weekly', cadence_anchor_date: '2026-03-04' }, '2026-03-16', true, 'biweekly-on', false],
        [{ frequency: 'bi weekly', cadence_anchor_date: '2026-03-04' }, '2026-03-09', false, 'biweekly-off', false],
        [monthly10, '2026-04-13', true, 'monthly-on', false],
        [monthly10, '2026-04-09', true, 'monthly-on', false],
        [monthly10, '2026-04-06', false, 'monthly-off', false],
        [monthly10, '2026-04-20', false, 'monthly-off', false],
        [{ frequency: 'MONTHLY' }, '2026-03-02', true, 'monthly-on', true],
        [{ frequency: 'monthly' }, '2026-03-09', false, 'monthly-off', true],
        [{ frequency: 'quarterly' }, '2026-03-09', true, 'unknown-frequency', false],
      ];
      for (const [stop, date, due, reason, needsAnchor] of cases) {
        assert.deepEqual(stopCadenceOnDate(stop, date), { due, reason, needsAnchor }, `${JSON.stringify(stop)} ${date}`);
      }
    });

    test('stop due on a route date', () => {
      const cases = [
        [{ routeWeekdays: ['Mon'], date: '2026-03-09', seasonActive: false },
          { due: false, reason: 'seasonal-or-inactive', routeRuns: false, needsAnchor: false }],
        [{ routeWeekdays: ['Mon'], date: '2026-03-10' },
          { due: false, reason: 'route-off-day', routeRuns: false, scheduled: true, needsAnchor: false }],
        [{ routeWeekdays: ['Mon'], date: '2026-03-09' },
          { due: true, reason: 'weekly', needsAnchor: false, routeRuns: true, scheduled: true }],
        [{ routeWeekdays: [], date: '2026-03-10' },
          { due: true, reason: 'weekly', needsAnchor: false, routeRuns: true, scheduled: false }],
        [{ routeWeekdays: null, frequency: 'monthly', date: '2026-03-10' },
          { due: false, reason: 'monthly-off', needsAnchor: true, routeRuns: true, scheduled: false }],
        [{ routeWeekdays: ['Mon'], frequency: 'biweekly', cadence_anchor_date: '2026-03-04', date: '2026-03-09' },
          { due: false, reason: 'biweekly-off', needsAnchor: false, routeRuns: true, scheduled: true }],
        [{ routeWeekdays: ['Mon'], date: 'tomorrow' },
          { due: false, reason: 'invalid-date', routeRuns: false, scheduled: true, needsAnchor: false }],
      ];
      for (const [input, want] of cases) assert.deepEqual(stopDueOnRouteDate(input), want, JSON.stringify(input));
    });

    test('monthly stop anchored on the 10th on a Monday/Thursday route: the 2nd Monday and 2nd Thursday', () => {
      const due = [];
      for (let d = 1; d <= 30; d++) {
        const date = `2026-04-${String(d).padStart(2, '0')}`;
        if (stopDueOnRouteDate({ routeWeekdays: ['Mon', 'Thu'], frequency: 'monthly', cadence_anchor_date: '2026-03-10', date }).due) due.push(date);
      }
      assert.deepEqual(due, ['2026-04-09', '2026-04-13']);
    });

    test('filterStopsForRunDate keeps Home always and the due stops', () => {
      const stops = [
        { id: 'home', is_home: true, frequency: 'monthly' },
        { id: 'weekly' },
        { id: 'bi-on', frequency: 'biweekly', cadence_anchor_date: '2026-03-04' },
        { id: 'bi-off', frequency: 'biweekly', cadence_anchor_date: '2026-03-11' },
        { id: 'month-off', frequency: 'monthly' },
        { id: 'out-of-season' },
        null,
      ];
      const ids = (list) => list.map((s) => s.id);
      const season = { seasonActiveFn: (s) => s.id !== 'out-of-season' };
      assert.deepEqual(ids(filterStopsForRunDate(stops, ['Mon'], '2026-03-16', season)), ['home', 'weekly', 'bi-on']);
      assert.deepEqual(ids(filterStopsForRunDate(stops, ['Mon'], '2026-03-17', season)), ['home']);
      assert.deepEqual(ids(filterStopsForRunDate(stops, [], '2026-03-17')), ['home', 'weekly', 'bi-on', 'out-of-season']);
      assert.deepEqual(ids(filterStopsForRunDate(stops, ['Mon'], 'bad')), ['home']);
      assert.deepEqual(filterStopsForRunDate(null, ['Mon'], '2026-03-16'), []);
    });

    test('routesForDate: scheduled routes of that weekday, unscheduled only when asked', () => {
      const routes = [
        { route_number: 1, weekdays: ['Mon', 'Wed'] },
        { route_number: 2, weekdays: [] },
        { route_number: 3, weekdays: ['Tue'] },
        { route_number: 4 },
        { route_number: 5, weekdays: ['wed'] },
      ];
      const numbers = (list) => list.map((r) => r.route_number);
      assert.deepEqual(numbers(routesForDate(routes, '2026-03-04')), [1]);
      assert.deepEqual(numbers(routesForDate(routes, '2026-03-04', { includeUnscheduled: true })), [1, 2, 4, 5]);
      assert.deepEqual(numbers(routesForDate(routes, '2026-03-03')), [3]);
      assert.deepEqual(routesForDate(routes, 'x', { includeUnscheduled: true }), []);
      assert.deepEqual(routesForDate(null, '2026-03-03'), []);
    });

    test('buildMonthGrid: Monday-first weeks, four to six of them', () => {
      const cases = [
        // year, month index, weeks, first cell, last cell
        [2027, 1, 4, '2027-02-01', '2027-02-28'], // starts Monday, 28 days
        [2026, 2, 6, '2026-02-23', '2026-04-05'], // 31 days starting Sunday, both DST changes nearby
        [2026, 1, 5, '2026-01-26', '2026-03-01'], // 28 days starting Sunday
        [2026, 10, 6, '2026-10-26', '2026-12-06'], // November: starts Sunday
        [2026, 3, 5, '2026-03-30', '2026-05-03'],
        [2026, 12, 5, '2026-12-28', '2027-01-31'], // month index past December rolls into the next year
      ];
      for (const [year, month, count, first, last] of cases) {
        const grid = buildMonthGrid(year, month);
        assert.equal(grid.length, count, `${year}-${month}`);
        assert.equal(fmt(grid[0][0].date), first);
        assert.equal(fmt(grid.at(-1)[6].date), last);
        for (const week of grid) {
          assert.deepEqual(week.map((c) => c.weekday), WEEKDAY_CODES);
          for (const cell of week) {
            assert.equal(cell.date.getHours(), 12);
            assert.equal(cell.day, cell.date.getDate());
            assert.equal(weekdayCodeForDate(cell.date), cell.weekday);
          }
        }
        // Days run on without gaps or repeats, even across daylight-saving changes.
        const cells = grid.flat();
        for (let i = 1; i < cells.length; i++) {
          assert.equal(Math.round((cells[i].date - cells[i - 1].date) / 86400000), 1, fmt(cells[i].date));
        }
      }
      const march = buildMonthGrid(2026, 2).flat();
      assert.deepEqual(march.filter((c) => c.inMonth).map((c) => c.day), Array.from({ length: 31 }, (_, i) => i + 1));
      assert.equal(march[0].inMonth, false);
    });

    test('waypointDueOnDate over the routes a stop is on', () => {
      const routes = [
        { route_number: 3, weekdays: ['Mon'] },
        { route_number: 7, weekdays: ['Mon', 'Thu'] },
        { route_number: 9, weekdays: [] },
      ];
      const cases = [
        [{ date: '2026-03-16', routes, seasonActive: false },
          { due: false, reason: 'seasonal-or-inactive', dueRoutes: [], needsAnchor: false }],
        [{ date: '2026-03-16', routes },
          { due: true, reason: 'due-on-route', dueRoutes: [3, 7, 9], needsAnchor: false }],
        [{ date: '2026-03-19', routes: routes.slice(0, 2) },
          { due: true, reason: 'due-on-route', dueRoutes: [7], needsAnchor: false }],
        [{ date: '2026-03-17', routes: routes.slice(0, 2) },
          { due: false, reason: 'not-this-day', dueRoutes: [], needsAnchor: false }],
        [{ date: '2026-03-09', routes, frequency: 'biweekly', cadence_anchor_date: '2026-03-04' },
          { due: false, reason: 'not-this-day', dueRoutes: [], needsAnchor: false }],
        [{ date: '2026-03-09', routes: routes.slice(0, 1), frequency: 'monthly' },
          { due: false, reason: 'not-this-day', dueRoutes: [], needsAnchor: true }],
        [{ date: '2026-03-17', routes: [] },
          { due: true, reason: 'weekly', needsAnchor: false, routeRuns: true, scheduled: false, dueRoutes: [] }],
        [{ date: '2026-03-10', frequency: 'monthly' },
          { due: false, reason: 'monthly-off', needsAnchor: true, routeRuns: true, scheduled: false, dueRoutes: [] }],
      ];
      for (const [input, want] of cases) assert.deepEqual(waypointDueOnDate(input), want, JSON.stringify(input));
    });
  });
}

for (const zone of ZONES) zoneSuite(zone);

describe('cadence texts', () => {
  test('describeCadence', () => {
    const cases = [
      ['biweekly', '2026-03-04', 'Every other week (anchor 2026-03-04)'],
      ['bi-weekly', '2026-03-04T00:00:00Z', 'Every other week (anchor 2026-03-04)'],
      ['biweekly', null, 'Every other week — set an anchor date'],
      ['monthly', '2026-03-10', 'Monthly (2nd Tue of month)'],
      ['monthly', '2026-03-01', 'Monthly (1st Sun of month)'],
      ['monthly', '2026-03-19', 'Monthly (3rd Thu of month)'],
      ['monthly', '2026-03-24', 'Monthly (4th Tue of month)'],
      ['monthly', '2026-03-31', 'Monthly (5th Tue of month)'],
      ['Monthly', '', 'Monthly (1st matching weekday — set anchor to change)'],
      ['weekly', '2026-03-04', 'Weekly'],
      [null, null, 'Weekly'],
      ['quarterly', null, 'Weekly'],
    ];
    for (const [frequency, anchor, want] of cases) assert.equal(describeCadence(frequency, anchor), want);
  });

  test('shortCadenceLabel', () => {
    const cases = [['biweekly', 'Biweekly'], ['Bi Weekly', 'Biweekly'], ['monthly', 'Monthly'], ['weekly', 'Weekly'], [undefined, 'Weekly'], ['daily', 'Weekly']];
    for (const [frequency, want] of cases) assert.equal(shortCadenceLabel(frequency), want);
  });
});
