import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildWaypointRecords,
  contextLineText,
  formatWaypointLabel,
  launcherReturnUrl,
  readDriverUrl,
  routeInfoText,
  routeObjectOf,
  serviceMarkerBackground,
  stopsDueToday,
  isMissingWeekdaysError,
} from '../../web/shared/driver-route.js';

describe('driver app address', () => {
  test('flags and the route number', () => {
    const cases = [
      ['', { urlRoute: null, routeNumber: 1, simulation: false, capture: false, returnsToAdmin: false }],
      ['?route=7&driver=d&truck=t', { urlRoute: 7, routeNumber: 7, driverId: 'd', truckId: 't' }],
      ['?route=abc', { urlRoute: null, routeNumber: 1 }],
      ['?route=4&sim=1', { simulation: true }],
      ['?route=4&capture=1', { capture: true, captureFromDriver: false, returnsToAdmin: true }],
      ['?route=4&capture=1&capsrc=driver', { capture: true, captureFromDriver: true, returnsToAdmin: false }],
      ['?sim=true', { simulation: false }],
    ];
    for (const [search, expected] of cases) {
      const got = readDriverUrl(search);
      for (const [key, value] of Object.entries(expected)) assert.equal(got[key], value, `${search} ${key}`);
    }
  });

  test('the launcher return keeps driver and truck only', () => {
    assert.equal(launcherReturnUrl('?route=3&driver=a%20b&truck=t1&capture=1'), '../../../index.html?driver=a+b&truck=t1');
    assert.equal(launcherReturnUrl('?route=3'), '../../../index.html');
  });
});

describe('waypoint records', () => {
  const rows = [
    { id: 10, address: '1 Yard Rd', lat: '43.7', lon: 7.4, is_home: false, service_colors: ['#f00'] },
    {
      id: 11, waypoint_id: 5, customer_id: 9, address: '12, Main St, Town', lat: 43.71, lon: 7.41, nickname: '12',
      notes: '  gate code 4  ', alert: '  dog \n in yard ', is_home: false, service_colors: ['#a', '#b', '#c'],
      service_names: 'not a list', client_name: 'Acme', cart_count: '2', gallons_per_cart: 'x', frequency: '  ',
      photo_status: 'found', photo_url: 'p.jpg', street_view_status: null,
    },
    { id: 12, address: 'Elm St', lat: null, lon: 7, is_home: true, photo_status: 'missing', photo_url: 'q.jpg' },
  ];
  const [home, stop, flagged] = buildWaypointRecords(rows);

  test('the first row is home even when its flag says otherwise', () => {
    assert.equal(home.isHome, true);
    assert.equal(home.markerBackground, '#1d4ed8');
    assert.equal(home.lat, 43.7);
    assert.equal(flagged.isHome, true);
    assert.ok(Number.isNaN(flagged.lat));
  });

  test('fields are normalised', () => {
    assert.equal(stop.waypointId, 5);
    assert.equal(stop.notes, 'gate code 4');
    assert.equal(stop.alert, 'dog in yard');
    assert.deepEqual(stop.serviceNames, []);
    assert.equal(stop.customerName, 'Acme');
    assert.equal(stop.cartCount, 2);
    assert.equal(stop.gallonsPerCart, null);
    assert.equal(stop.frequency, null);
    assert.equal(stop.photoUrl, 'p.jpg');
    assert.equal(flagged.photoUrl, '');
    assert.equal(stop.streetViewStatus, 'unknown');
    assert.equal(home.waypointId, null);
  });

  test('service backgrounds', () => {
    assert.equal(serviceMarkerBackground([]), '#8f8b83');
    assert.equal(serviceMarkerBackground(null), '#8f8b83');
    assert.equal(serviceMarkerBackground(['#123456']), '#123456');
    assert.equal(stop.markerBackground, 'linear-gradient(135deg, #a 0% 33%, #b 33% 67%, #c 67% 100%)');
  });

  test('labels', () => {
    const cases = [
      [{ isHome: true, nickname: 'Depot' }, 'Home'],
      [{ isReturnHome: true }, 'Home'],
      [{ nickname: 'Blue house', address: '4 Elm St' }, 'Blue house'],
      [{ nickname: '12', address: '12, Main St, Town' }, '12 Main St'],
      [{ nickname: '', address: '12 Main St, Town' }, '12 Main St'],
      [{ nickname: '7', address: ' , ' }, '7'],
      [{ nickname: '', address: '' }, ''],
      [{ nickname: '', address: '15' }, '15'],
    ];
    for (const [record, expected] of cases) assert.equal(formatWaypointLabel(record), expected, JSON.stringify(record));
  });
});

describe("today's stops and the context line", () => {
  // Ten weekly stops and one biweekly one anchored on a week that is not this one.
  const tuesday = new Date(2026, 11, 15, 9);
  const home = { id: 0, is_home: false, frequency: 'biweekly', cadence_anchor_date: '2026-12-08' };
  const weekly = Array.from({ length: 3 }, (_, i) => ({ id: i + 1, frequency: 'weekly' }));
  const offWeek = Array.from({ length: 7 }, (_, i) => ({ id: i + 10, frequency: 'biweekly', cadence_anchor_date: '2026-12-08' }));

  test('three of ten due on a weekday route, home kept although not flagged', () => {
    const today = stopsDueToday([home, ...weekly, ...offWeek], ['Tue'], tuesday);
    assert.deepEqual(today.rows.map((r) => r.id), [0, 1, 2, 3]);
    assert.equal(today.due, 3);
    assert.equal(today.published, 10);
    assert.equal(today.day, 'Tue');
    assert.equal(contextLineText({ driverName: 'Ana', truckName: 'T1', ...today }), 'Ana · T1 · 3/10 stops today (Tue)');
    assert.equal(contextLineText({ ...today }), '3/10 stops today (Tue)');
  });

  test('a route without weekdays keeps every stop', () => {
    const today = stopsDueToday([home, ...weekly, ...offWeek], [], tuesday);
    assert.equal(today.rows.length, 11);
    assert.equal(contextLineText({ driverName: 'Ana', offline: true, ...today }), 'Ana · OFFLINE');
  });

  test('route object, info line and the weekdays refusal', () => {
    const route = { distance: 3862.4, duration: 725, legs: [{}], geometry: { type: 'LineString', coordinates: [] } };
    assert.equal(routeObjectOf({ code: 'Ok', routes: [route] }), route);
    assert.equal(routeObjectOf(route), route);
    assert.equal(routeObjectOf({ code: 'Ok', routes: [] }), null);
    assert.equal(routeInfoText(route), '2.4 mi • ~12 min');
    assert.ok(isMissingWeekdaysError({ message: "Could not find the 'weekdays' column of 'map_routes' in the schema cache" }));
    assert.ok(!isMissingWeekdaysError({ message: 'fetch failed' }));
  });
});
