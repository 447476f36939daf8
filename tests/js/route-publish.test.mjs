import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activeStopNumbers,
  isHomeUsable,
  isStopCurrentlyActive,
  moveStop,
  moveTransforms,
  nextRouteNumber,
  parseStopPosition,
  routeStopIds,
  stopCountCaption,
} from '../../web/shared/route-stops.js';
import { buildPublishedRows, isMissingColumnError, withoutColumns } from '../../web/shared/publish-snapshot.js';
import {
  buildPublishedServiceLabels,
  countServiceAttrFacets,
  filterEntriesByServiceFacet,
  formatServiceBadge,
  formatServiceChipLabel,
  groupServiceEntriesByCombo,
  parseServiceDescriptor,
} from '../../web/shared/service-attrs.js';
import { DEFAULT_GARBAGE, formatGarbageBadge, parseGarbageDescriptor } from '../../web/shared/garbage-attrs.js';
import { inferWeekdaysFromRouteName } from '../../web/shared/route-weekdays.js';
import { normalizeAlert } from '../../web/shared/waypoint-alerts.js';
import { roadLineFromAnswer, roadLinePoints, roadLineUrl } from '../../web/shared/route-map-plan.js';

describe('stops of a route', () => {
  test('currently active: not flagged, not inactive, in season (also across New Year)', () => {
    const winter = { seasonal_start_month: 11, seasonal_end_month: 3 };
    const summer = { seasonal_start_month: 4, seasonal_end_month: 11 };
    const cases = [
      [{}, 7, true],
      [{ needs_geocode: true }, 7, false],
      [{ is_inactive: true }, 7, false],
      [winter, 12, true],
      [winter, 3, true],
      [winter, 7, false],
      [summer, 1, false],
      [summer, 11, true],
      [{ seasonal_start_month: 4, seasonal_end_month: null }, 1, true],
    ];
    for (const [waypoint, month, expected] of cases) assert.equal(isStopCurrentlyActive(waypoint, month), expected, `${JSON.stringify(waypoint)} in ${month}`);
  });

  test('moving a stop takes the place of the one it is dropped on', () => {
    assert.deepEqual(moveStop([1, 2, 3, 4], 1, 3), [2, 3, 1, 4]);
    assert.deepEqual(moveStop([1, 2, 3, 4], 4, 2), [1, 4, 2, 3]);
    assert.deepEqual(moveStop([1, 2], 9, 2), [1, 2]);
  });

  test('numbers count active stops only; a move records the changed numbers', () => {
    const byId = new Map([['a', {}], ['b', { is_inactive: true }], ['c', {}], ['d', {}]].map(([id, w]) => [id, { id, ...w }]));
    const before = activeStopNumbers(['a', 'b', 'c', 'd'], byId, 6);
    assert.deepEqual([...before], [['a', 1], ['c', 2], ['d', 3]]);
    const after = activeStopNumbers(moveStop(['a', 'b', 'c', 'd'], 'd', 'a'), byId, 6);
    assert.deepEqual(moveTransforms(before, after), { d: { from: 3, to: 1 }, a: { from: 1, to: 2 }, c: { from: 2, to: 3 } });
    assert.equal(stopCountCaption(['a', 'b', 'c', 'd'], byId, 6), '3 stops (+1 hidden)');
    assert.equal(stopCountCaption(['a'], byId, 6), '1 stop');
    assert.equal(stopCountCaption([], byId, 6), 'No stops');
  });

  test('the "#" prompt takes a whole number from 1 to the active count', () => {
    for (const [text, expected] of [['0', null], ['2.5', null], ['4', null], ['x', null], [' 3 ', 3], ['1', 1]]) assert.equal(parseStopPosition(text, 3), expected, text);
  });

  test('links in order, missing waypoints skipped; next route number; a usable home', () => {
    const links = [{ route_number: 2, waypoint_id: 'b', sort_order: 1 }, { route_number: 2, waypoint_id: 'a', sort_order: 0 }, { route_number: 2, waypoint_id: 'gone', sort_order: 2 }, { route_number: 3, waypoint_id: 'c', sort_order: 0 }];
    assert.deepEqual(routeStopIds(links, 2, new Set(['a', 'b'])), ['a', 'b']);
    assert.equal(nextRouteNumber([{ route_number: 4 }, { route_number: 9 }]), 10);
    assert.equal(nextRouteNumber([]), 1);
    assert.equal(isHomeUsable({ address: '1 Yard', lat: 43.7, lon: 7.4 }), true);
    assert.equal(isHomeUsable({ address: '1 Yard', lat: null, lon: 7.4 }), false);
    assert.equal(isHomeUsable({ address: ' ', lat: 1, lon: 1 }), false);
  });
});

describe('service attributes', () => {
  test('descriptors', () => {
    const cases = [
      ['3 x 40', { cart_count: 3, gallons_per_cart: 30, frequency: 'weekly' }],
      ['15-60GAL MONTHLY', { cart_count: 12, gallons_per_cart: 60, frequency: 'monthly' }],
      ['2 cans', null],
      ['2x95 bi weekly', { cart_count: 2, gallons_per_cart: 95, frequency: 'biweekly' }],
      ['2 x 95 gallons bi-weekly', { cart_count: 2, gallons_per_cart: 95, frequency: 'biweekly' }],
      ['1-45gal', { cart_count: 1, gallons_per_cart: 30, frequency: 'weekly' }],
      ['   ', null],
    ];
    for (const [text, expected] of cases) assert.deepEqual(parseServiceDescriptor(text), expected, text);
  });

  test('badges and labels', () => {
    assert.equal(formatServiceBadge({ frequency: 'weekly', cart_count: 1, gallons_per_cart: 30 }), '1 can (30 gal) · weekly');
    assert.equal(formatServiceChipLabel('Recycling', null, false), '+ Add Recycling');
    assert.equal(formatServiceChipLabel('', null, true), 'Service · 1 can (30 gal) · weekly');
    const services = [{ id: 'g', name: 'Garbage' }, { id: 'r', name: 'Recycling' }, { id: 'y', name: 'Yard' }];
    const entries = new Map([['r', { frequency: 'biweekly', cart_count: 1, gallons_per_cart: 60 }], ['g', { frequency: 'weekly', cart_count: 2, gallons_per_cart: 95 }]]);
    assert.deepEqual(buildPublishedServiceLabels(services, entries), ['Garbage 2x95gal weekly', 'Recycling 1x60gal biweekly']);
  });

  test('browsing entries by attribute: facets, filters and combos with defaults for missing values', () => {
    const entries = [
      { waypoint_id: 1, frequency: 'weekly', cart_count: 2, gallons_per_cart: 95 },
      { waypoint_id: 2 },
      { waypoint_id: 3, frequency: 'monthly', cart_count: 1, gallons_per_cart: 30 },
      { waypoint_id: 4, frequency: 'weekly', cart_count: 2, gallons_per_cart: 95 },
      { waypoint_id: 5, frequency: 'biweekly', cart_count: 1, gallons_per_cart: 30 },
    ];
    assert.deepEqual(countServiceAttrFacets(entries, 'frequency'), [{ value: 'weekly', count: 3 }, { value: 'biweekly', count: 1 }, { value: 'monthly', count: 1 }]);
    assert.deepEqual(countServiceAttrFacets([...entries, { cart_count: 12 }], 'cart_count'), [{ value: 1, count: 3 }, { value: 2, count: 2 }, { value: 12, count: 1 }]);
    assert.deepEqual(countServiceAttrFacets(entries, 'color'), []);
    assert.deepEqual(filterEntriesByServiceFacet(entries, 'gallons_per_cart', '30').map((e) => e.waypoint_id), [2, 3, 5]);
    assert.deepEqual(filterEntriesByServiceFacet(entries, 'notes', ''), []);
    assert.deepEqual(groupServiceEntriesByCombo(entries).map((g) => [g.frequency, g.cart_count, g.gallons_per_cart, g.count, g.waypointIds]), [
      ['weekly', 2, 95, 2, [1, 4]],
      ['biweekly', 1, 30, 1, [5]],
      ['monthly', 1, 30, 1, [3]],
      ['weekly', 1, 30, 1, [2]],
    ]);
    assert.deepEqual(DEFAULT_GARBAGE, { frequency: 'weekly', cart_count: 1, gallons_per_cart: 30 });
    assert.equal(formatGarbageBadge(parseGarbageDescriptor('2-95GAL WEEKLY')), '2 cans (190 gal) · weekly');
  });

  test('alerts are one line of at most 240 characters', () => {
    assert.equal(normalizeAlert('  Dog \n\n in yard '), 'Dog in yard');
    assert.equal(normalizeAlert('x'.repeat(300)).length, 240);
    assert.equal(normalizeAlert('   '), '');
    assert.equal(normalizeAlert(42), '42');
    assert.equal(normalizeAlert(null), '');
  });

  test('weekdays from a route name', () => {
    const cases = [['Tues / Thurs pickup', ['Tue', 'Thu']], ['Monday', ['Mon']], ['Sunset Rd', []], ['Fridays east', ['Fri']], ['wed-sat loop', ['Wed', 'Sat']], ['Monument', []]];
    for (const [name, expected] of cases) assert.deepEqual(inferWeekdaysFromRouteName(name), expected, name);
  });
});

describe('published snapshot', () => {
  const home = { name: ' ', address: '1 Yard Rd', lat: 43.73, lon: 7.42, notes: 'gate code 12' };
  const services = [{ id: 'g', name: 'Garbage', color: '#3b82f6' }, { id: 'r', name: 'Recycling', color: '#22c55e' }];
  const waypoints = [
    { id: 'w1', customer_id: 'c1', label: 'Front', address: '2 Main', lat: 43.7, lon: 7.4, alert: ' Dog\nloose ', photo_url: 'http://p/1.jpg' },
    { id: 'w2', customer_id: 'c2', label: 'Back', address: '3 Main', lat: 43.71, lon: 7.41, is_inactive: true },
    { id: 'w3', customer_id: 'c2', label: 'Side', address: '4 Main', lat: 43.72, lon: 7.42, seasonal_start_month: 4, seasonal_end_month: 11 },
    { id: 'w4', customer_id: 'c1', label: 'Shed', address: '5 Main', lat: null, lon: null, needs_geocode: true },
  ];
  const args = (extra = {}) => ({
    route: { route_number: 6, is_active: true },
    home,
    stopIds: ['w3', 'w4', 'w2', 'w1'],
    waypointsById: new Map(waypoints.map((w) => [w.id, w])),
    customersById: new Map([['c1', { name: 'Ada' }], ['c2', { name: 'Bo' }]]),
    services,
    entries: [
      { waypoint_id: 'w1', service_id: 'r', frequency: 'monthly', cart_count: 1, gallons_per_cart: 60, cadence_anchor_date: '2026-03-10' },
      { waypoint_id: 'w1', service_id: 'g', frequency: 'biweekly', cart_count: 2, gallons_per_cart: 95, cadence_anchor_date: '2026-03-04' },
    ],
    month: 6,
    ...extra,
  });

  test('Home first, then the active stops in route order with their customer, services and photos', () => {
    const rows = buildPublishedRows(args());
    assert.deepEqual(rows.map((r) => [r.sort_order, r.nickname, r.is_home]), [[0, 'Home', true], [1, 'Side', false], [2, 'Front', false]]);
    const [homeRow, side, front] = rows;
    assert.deepEqual([homeRow.address, homeRow.lat, homeRow.notes, homeRow.waypoint_id, homeRow.service_names], ['1 Yard Rd', 43.73, 'gate code 12', null, []]);
    assert.deepEqual(front.service_names, ['Garbage 2x95gal biweekly', 'Recycling 1x60gal monthly']);
    assert.deepEqual(front.service_colors, ['#3b82f6', '#22c55e']);
    assert.deepEqual([front.frequency, front.cart_count, front.gallons_per_cart, front.cadence_anchor_date], ['biweekly', 2, 95, '2026-03-04']);
    assert.equal(front.customer_name, 'Ada');
    assert.equal(front.alert, 'Dog loose');
    assert.equal(front.photo_url, 'http://p/1.jpg');
    assert.deepEqual([side.service_names, side.frequency, side.photo_status, side.street_view_status], [[], null, 'pending', 'unknown']);
  });

  test('nothing is published for an inactive route, an unusable home, or no active stop', () => {
    assert.deepEqual(buildPublishedRows(args({ route: { route_number: 6, is_active: false } })), []);
    assert.deepEqual(buildPublishedRows(args({ home: { ...home, lat: null } })), []);
    assert.deepEqual(buildPublishedRows(args({ stopIds: ['w2', 'w4'] })), []);
    assert.deepEqual(buildPublishedRows(args({ month: 1 })).map((r) => r.nickname), ['Home', 'Front'], 'out of season in January');
  });

  test('an older database: the refused column is recognised and dropped', () => {
    assert.equal(isMissingColumnError({ message: "Could not find the 'alert' column of 'map_published_waypoints' in the schema cache" }, 'alert'), true);
    assert.equal(isMissingColumnError({ message: 'duplicate key' }, 'alert'), false);
    assert.deepEqual(withoutColumns([{ a: 1, alert: 'x', cadence_anchor_date: null }], ['alert', 'cadence_anchor_date']), [{ a: 1 }]);
  });
});

describe('route editor map', () => {
  test('the road line runs Home, the stops with coordinates, Home; one request; the answer or nothing', () => {
    const home = { address: 'Yard', lat: 43.7, lon: 7.4 };
    const stops = [{ lat: 43.71, lon: 7.41 }, { lat: 0, lon: 0 }, { lat: null, lon: 7 }, { lat: 43.72, lon: 7.42 }];
    assert.deepEqual(roadLinePoints(home, stops), [[43.7, 7.4], [43.71, 7.41], [43.72, 7.42], [43.7, 7.4]]);
    assert.deepEqual(roadLinePoints({ address: '', lat: 43.7, lon: 7.4 }, stops), [[43.71, 7.41], [43.72, 7.42]], 'an unusable Home stays out');
    assert.deepEqual(roadLinePoints(home, []), [[43.7, 7.4]], 'no return leg for one point');
    assert.equal(roadLineUrl('http://osrm.test/', [[43.7, 7.4], [43.71, 7.41]]), 'http://osrm.test/route/v1/driving/7.4,43.7;7.41,43.71?overview=full&geometries=geojson&continue_straight=true');
    assert.equal(roadLineUrl('http://osrm.test', [[43.7, 7.4]]), null);
    assert.deepEqual(roadLineFromAnswer({ code: 'Ok', routes: [{ geometry: { coordinates: [[7.4, 43.7], [7.41, 43.71]] } }] }), [[43.7, 7.4], [43.71, 7.41]]);
    for (const answer of [{ code: 'NoRoute' }, { code: 'Ok', routes: [] }, null]) assert.equal(roadLineFromAnswer(answer), null);
  });
});

describe('publishing a route', () => {
  test('overlapping publishes of one route run one after the other, so the snapshot is never doubled', async () => {
    const { createPublisher } = await import('../../web/admin/publish.js');
    const { recordingClient } = await import('./lib/recording-client.mjs');
    const { client, requests } = recordingClient();
    const state = {
      routes: [{ route_number: 1, is_active: true }],
      home: { address: 'Depot', lat: 43.73, lon: 7.42 },
      routeWaypoints: [{ route_number: 1, waypoint_id: 7, sort_order: 1 }],
      waypoints: [{ id: 7, label: 'Front curb', address: '1 Rue', lat: 43.74, lon: 7.43 }],
      clients: [],
      services: [],
      waypointServices: [],
    };
    const { syncPublishedRoute } = createPublisher({ client, state });
    const quiet = console.error;
    console.error = () => {}; // node has no IndexedDB, so clearing the device copy logs and goes on
    try {
      await Promise.all([syncPublishedRoute(1), syncPublishedRoute('1')]);
    } finally {
      console.error = quiet;
    }
    const snapshotWrites = requests.filter((r) => r.url.pathname.endsWith('/map_published_waypoints')).map((r) => r.method);
    assert.deepEqual(snapshotWrites, ['DELETE', 'POST', 'DELETE', 'POST']);
  });
});
