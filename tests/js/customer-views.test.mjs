import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  extraGallonsLast30Days,
  filterClients,
  formatShortDateTime,
  nextNewClientName,
  nextServiceColor,
  pickupBadge,
  quarterCansLabel,
  serviceColorsBackground,
  waypointBadges,
  waypointPill,
} from '../../web/shared/customer-view.js';
import { countStopsDueOnDate, customerDueCount, primaryCadence, scheduleIndex, scheduleSummary, stopStatusOnDate, waypointStatusOnDate } from '../../web/shared/schedule-views.js';

describe('customers', () => {
  const data = {
    clients: [{ id: 1, name: 'Bo', phone: '555' }, { id: 2, name: 'ada', email: 'a@x' }, { id: 3, name: 'Cy', notes: 'gate code' }],
    waypoints: [{ id: 10, customer_id: 1, label: 'Back door', address: '3 Elm St' }, { id: 11, customer_id: 3, label: 'Curb', address: '9 Oak' }],
    entries: [{ waypoint_id: 11, service_id: 'r' }],
    services: [{ id: 'r', name: 'Recycling' }],
  };
  test('search reaches contact fields, waypoints and service names; the list is in name order', () => {
    const names = (q) => filterClients(data, q).map((c) => c.name);
    const cases = [['', ['ada', 'Bo', 'Cy']], ['ELM', ['Bo']], ['recyc', ['Cy']], ['GATE', ['Cy']], ['a@x', ['ada']], ['zzz', []]];
    for (const [q, expected] of cases) assert.deepEqual(names(q), expected, q);
  });

  test('new customer names take the first free number in any letter case', () => {
    assert.equal(nextNewClientName([]), 'New Client 1');
    assert.equal(nextNewClientName([{ name: 'new client 1' }, { name: 'New Client 3' }]), 'New Client 2');
  });

  test('waypoint badges in order; a season not holding the month is dimmed; the count pill', () => {
    const winter = { alert: '   ', notes: 'x', is_inactive: true, seasonal_start_month: 11, seasonal_end_month: 3 };
    assert.deepEqual(waypointBadges(winter, 7).map((b) => [b.text, b.dim === true]), [['NOTE', false], ['INACTIVE', false], ['SEASONAL Nov–Mar', true]]);
    assert.deepEqual(waypointBadges({ alert: 'Dog', needs_geocode: true, seasonal_start_month: 11, seasonal_end_month: 3 }, 12).map((b) => [b.text, b.dim === true]), [['ALERT', false], ['NEEDS GEOCODE', false], ['SEASONAL Nov–Mar', false]]);
    assert.equal(waypointPill([], 7), '0 wp');
    assert.equal(waypointPill([{}, { is_inactive: true }, {}], 7), '2 wp (+1 hidden)');
  });

  test('service colours: chip backgrounds and the colour a new service proposes', () => {
    assert.equal(serviceColorsBackground([]), '#8f8b83');
    assert.equal(serviceColorsBackground(['#111']), '#111');
    assert.equal(serviceColorsBackground(['#111', '#222', '#333']), 'linear-gradient(135deg, #111 0% 33.33%, #222 33.33% 66.67%, #333 66.67% 100%)');
    assert.equal(nextServiceColor([{ color: '#EF4444' }]), '#f59e0b');
    assert.equal(nextServiceColor(['#ef4444', '#f59e0b', '#a855f7', '#14b8a6', '#ec4899', '#6366f1', '#06b6d4', '#84cc16'].map((color) => ({ color }))), '#7c3aed');
  });

  test('pickup badges, quarter cans and the 30-day extra gallons', () => {
    const cases = [
      [{ pickup_outcome: 'nothing_out', extra_cans: 2, extra_gallons: 64 }, 'Nothing out'],
      [{ extra_cans: 1.5, extra_gallons: 48 }, '+1½ cans (48 gal)'],
      [{ extra_cans: 1, extra_gallons: 32 }, '+1 can (32 gal)'],
      [{ extra_cans: 0.75, extra_gallons: 24 }, '+¾ can (24 gal)'],
      [{ extra_cans: 0, extra_gallons: 10 }, '+10 gal'],
    ];
    for (const [event, text] of cases) assert.equal(pickupBadge(event), text);
    assert.deepEqual([0, 0.2, 2.75, -3, Number.NaN].map(quarterCansLabel), ['0', '¼', '2¾', '0', '0']);
    const now = Date.parse('2026-03-31T12:00:00.000Z');
    const events = [
      { recorded_at: '2026-03-30T12:00:00.000Z', extra_gallons: 32 },
      { recorded_at: '2026-03-01T12:00:00.000Z', extra_gallons: 8 },
      { recorded_at: '2026-03-01T11:59:59.000Z', extra_gallons: 100 },
      { recorded_at: 'garbage', extra_gallons: 100 },
    ];
    assert.equal(extraGallonsLast30Days(events, now), 40);
    assert.match(formatShortDateTime(new Date(2026, 0, 5, 7, 3)), /^Jan 5, 2026 07:03$/);
  });
});

describe('schedule views', () => {
  const services = [{ id: 'r', name: 'Recycling' }, { id: 'g', name: 'GARBAGE' }];
  const routes = [
    { route_number: 1, name: 'North', weekdays: ['Mon', 'Thu'] },
    { route_number: 2, name: 'Spare', weekdays: [] },
  ];
  const waypoints = [
    { id: 'a', customer_id: 7, label: 'A' },
    { id: 'b', customer_id: 7, label: 'B', seasonal_start_month: 4, seasonal_end_month: 11 },
    { id: 'c', customer_id: 8, label: 'C' },
    { id: 'd', customer_id: 7, label: 'D' },
  ];
  const entries = [
    { waypoint_id: 'a', service_id: 'r', frequency: 'monthly' },
    { waypoint_id: 'a', service_id: 'g', frequency: 'biweekly', cadence_anchor_date: '2026-01-05' },
    { waypoint_id: 'c', service_id: 'r', frequency: 'biweekly' },
  ];
  const routeWaypoints = [
    { route_number: 1, waypoint_id: 'b', sort_order: 1 },
    { route_number: 1, waypoint_id: 'a', sort_order: 0 },
    { route_number: 1, waypoint_id: 'c', sort_order: 2 },
    { route_number: 2, waypoint_id: 'd', sort_order: 0 },
  ];
  const index = scheduleIndex({ routes, routeWaypoints, waypoints, entries, services });

  test('primary cadence: the default-on service, else the first entry, else weekly', () => {
    assert.deepEqual(primaryCadence('a', entries, services), { frequency: 'biweekly', cadence_anchor_date: '2026-01-05' });
    assert.deepEqual(primaryCadence('c', entries, services), { frequency: 'biweekly', cadence_anchor_date: null });
    assert.deepEqual(primaryCadence('d', entries, services), { frequency: 'weekly', cadence_anchor_date: null });
  });

  test('due counts of a route by date: cadence, season as of that date, anchors, one customer', () => {
    // Mon 2026-01-05 is A's on-week; B (April–November) is hidden in January; C has no anchor.
    assert.deepEqual(countStopsDueOnDate(index, 1, '2026-01-05'), { total: 3, due: 2, needsAnchor: 1 });
    assert.deepEqual(countStopsDueOnDate(index, 1, '2026-01-12'), { total: 3, due: 1, needsAnchor: 1 });
    assert.deepEqual(countStopsDueOnDate(index, 1, '2026-01-06'), { total: 3, due: 0, needsAnchor: 0 });
    assert.deepEqual(countStopsDueOnDate(index, 1, '2026-06-01', { customerId: 7 }), { total: 2, due: 1, needsAnchor: 0 });
    assert.equal(stopStatusOnDate(index, routes[0], 'b', '2026-01-05').label, 'Hidden');
    assert.equal(stopStatusOnDate(index, routes[0], 'c', '2026-01-05').label, 'Due · set anchor');
    assert.equal(stopStatusOnDate(index, routes[0], 'a', '2026-01-12').label, 'Skip');
  });

  test('a customer on the calendar: unscheduled routes never count; seasonal stops hide in winter', () => {
    assert.equal(waypointStatusOnDate(index, 'd', '2026-01-05').label, 'Not this day', 'only on an unscheduled route');
    assert.equal(waypointStatusOnDate(index, 'b', '2026-01-05').label, 'Hidden');
    assert.equal(waypointStatusOnDate(index, 'a', '2026-01-05').label, 'Due today');
    assert.equal(customerDueCount(index, 7, '2026-01-05'), 1);
    assert.equal(customerDueCount(index, 7, '2026-06-01'), 1, 'B in season; A off-week');
    assert.equal(customerDueCount(index, 7, '2026-06-08'), 2);
  });

  test('the schedule line of a waypoint', () => {
    assert.equal(scheduleSummary(index, 'a', () => 1), 'Biweekly · North · stop 1 (Mon·Thu)');
    assert.equal(scheduleSummary(index, 'd', () => null), 'Weekly · Spare (no weekdays)');
    assert.equal(scheduleSummary(scheduleIndex({ routes, routeWaypoints: [], waypoints, entries, services }), 'c'), 'Biweekly · not on a route yet');
  });
});
