import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addressWithoutResume,
  emptyLauncherData,
  formatSyncedAt,
  gpsDialogText,
  gpsPillState,
  gridColumns,
  initialLetter,
  isMissingUsersTable,
  mayRedrawUnderDriver,
  normalizePublishedRows,
  offlineBadgeText,
  offlineMessage,
  launcherCacheText,
  parseLauncherCache,
  refreshSelection,
  resumeSelection,
  routeCaption,
  routeCardsForDriver,
  stopCountLabel,
  trucksForDriver,
  truckGpsSetting,
  withTimeout,
} from '../../web/launcher/model.js';

const data = {
  ...emptyLauncherData(),
  drivers: [{ id: 'd1', name: 'Ana' }, { id: 'd2', name: 'Bo' }, { id: 7, name: 'Cy' }],
  trucks: [{ id: 't1', name: 'Alpha' }, { id: 't2', name: 'Bravo' }, { id: 't3', name: 'Charlie' }],
  driverTrucks: [
    { driver_id: 'd1', truck_id: 't3' },
    { driver_id: 'd1', truck_id: 't1' },
    { driver_id: 'd1', truck_id: 'gone' },
    { driver_id: 7, truck_id: 't2' },
  ],
  driverRoutes: [
    { driver_id: 'd1', route_number: 6, position: 3 },
    { driver_id: 'd1', route_number: 2, position: 1 },
    { driver_id: 'd1', route_number: 9, position: 2 },
    { driver_id: 'd1', route_number: 4, position: 5 },
    { driver_id: 'd1', route_number: 8, position: 4 },
    { driver_id: 'd2', route_number: 2, position: 1 },
  ],
  routes: [
    { route_number: 2, name: 'North loop', is_active: true },
    { route_number: 6, name: '', is_active: true },
    { route_number: 9, name: null, is_active: false },
    { route_number: 8, name: '  ', is_active: true },
  ],
  publishedWaypoints: [
    { route_number: 2, sort_order: 0, is_home: true, nickname: 'Depot', address: '1 Yard Rd, Town' },
    { route_number: 2, sort_order: 2, is_home: false, address: 'B' },
    { route_number: 2, sort_order: 1, is_home: false, address: 'A' },
    { route_number: 2, sort_order: 1, is_home: false, address: 'A again' },
    { route_number: 6, sort_order: 0, is_home: true, nickname: '', address: '12 Main St, Springfield, IL' },
    { route_number: 6, sort_order: 1, is_home: false, address: 'X' },
    { route_number: 9, sort_order: 0, is_home: true, nickname: 'Home' },
    { route_number: 9, sort_order: 1, is_home: false },
    { route_number: 4, sort_order: 0, is_home: true, nickname: 'Home' },
  ],
};

describe('launcher model', () => {
  test('trucks of a driver: linked ones only, in list order, ids compared as text', () => {
    assert.deepEqual(trucksForDriver(data, 'd1').map((t) => t.id), ['t1', 't3']);
    assert.deepEqual(trucksForDriver(data, '7').map((t) => t.id), ['t2']);
    assert.deepEqual(trucksForDriver(data, 'd2'), []);
  });

  test('route cards: slot order, caption fallbacks, stop counts, unavailable routes', () => {
    const cards = routeCardsForDriver(data, 'd1').map(({ position, routeNumber, caption, available, detail }) =>
      [position, routeNumber, caption, available, detail]);
    assert.deepEqual(cards, [
      [1, 2, 'North loop', true, '2 stops'], // the repeated sort_order 1 counts once
      [2, 9, 'Home', false, 'Unavailable'], // inactive route
      [3, 6, '12 Main St', true, '1 stop'], // no name, no nickname: the street part of the address
      [4, 8, 'Route 8', false, 'Unavailable'], // no published rows
      [5, 4, 'Home', true, '0 stops'], // only the home row; no routes row reads as active
    ]);
    assert.deepEqual(routeCardsForDriver(data, 'nobody'), []);
  });

  test('published rows: sort_order order, the first row of each value kept', () => {
    const rows = [
      { sort_order: 3, k: 'c' }, { sort_order: 1, k: 'a' }, { sort_order: '1', k: 'a2' },
      { sort_order: null, k: 'n' }, { sort_order: 2, k: 'b' }, { sort_order: 10, k: 'd' },
    ];
    assert.deepEqual(normalizePublishedRows(rows).map((r) => r.k), ['a', 'b', 'c', 'd', 'n']);
    assert.deepEqual(normalizePublishedRows([]), []);
  });

  test('captions and counts', () => {
    const cases = [
      [{ name: ' Route A ' }, { nickname: 'Yard' }, 1, 'Route A'],
      [{ name: '' }, { nickname: 'Yard' }, 1, 'Yard'],
      [undefined, { address: 'Lot 4, Back Lane' }, 3, 'Lot 4'],
      [undefined, { address: ', x' }, 3, 'Route 3'],
      [null, null, 12, 'Route 12'],
    ];
    for (const [route, home, n, want] of cases) assert.equal(routeCaption(route, home, n), want);
    assert.deepEqual([0, 1, 2, 11].map(stopCountLabel), ['0 stops', '1 stop', '2 stops', '11 stops']);
  });

  test('resume from the address: both ids, both listed, and linked', () => {
    const cases = [
      ['?driver=d1&truck=t1', ['d1', 't1']],
      ['?truck=t3&driver=d1&route=5', ['d1', 't3']],
      ['?driver=7&truck=t2', [7, 't2']],
      ['?driver=d1&truck=t2', null], // not linked
      ['?driver=d1&truck=gone', null], // linked, but not an active truck
      ['?driver=d1', null],
      ['?driver=&truck=t1', null],
      ['?driver=zz&truck=t1', null],
      ['', null],
    ];
    for (const [query, want] of cases) {
      const pair = resumeSelection(data, new URLSearchParams(query));
      assert.deepEqual(pair && [pair.driver.id, pair.truck.id], want, query);
    }
    assert.equal(addressWithoutResume('http://h/index.html?driver=d1&x=1&truck=t1#top'), '/index.html?x=1#top');
    assert.equal(addressWithoutResume('http://h/?driver=d1&truck=t1'), '/');
  });

  test('launcher cache text: one team\'s lists', () => {
    for (const text of [null, '', '{"drivers":[{"id":1}', '[1,2]', '"text"']) {
      assert.equal(parseLauncherCache(text, 'team-n'), null, String(text));
    }
    const parsed = parseLauncherCache(JSON.stringify({ drivers: [{ id: 'd' }, null, 3], trucks: 'x', savedAt: '2026-03-08T14:05:00.000Z', teamId: 'team-n' }), 'team-n');
    assert.deepEqual(parsed, { ...emptyLauncherData(), drivers: [{ id: 'd' }], savedAt: '2026-03-08T14:05:00.000Z' });
    const full = { ...data, savedAt: '2026-01-01T00:00:00.000Z' };
    assert.deepEqual(parseLauncherCache(launcherCacheText(full, 'team-n'), 'team-n'), full);
    // Another team's cache, and one from before the tag, belong to no team signed in here.
    assert.equal(parseLauncherCache(launcherCacheText(full, 'team-s'), 'team-n'), null);
    assert.equal(parseLauncherCache(JSON.stringify(full), 'team-n'), null);
    assert.equal(parseLauncherCache(JSON.stringify({ ...full, teamId: '' }), ''), null);
    assert.equal(parseLauncherCache(JSON.stringify({ ...full, teamId: 7 }), 7), null);
  });

  test('offline badge: local year-month-day hours:minutes, else "previously"', () => {
    const prior = process.env.TZ;
    process.env.TZ = 'America/New_York';
    try {
      const cases = [
        ['2026-03-08T14:05:09.123Z', 'Offline (synced 2026-03-08 10:05)'],
        ['2026-01-01T04:59:00.000Z', 'Offline (synced 2025-12-31 23:59)'],
        ['soon', 'Offline (synced previously)'],
        ['', 'Offline (synced previously)'],
        [undefined, 'Offline (synced previously)'],
        [null, 'Offline (synced previously)'],
      ];
      for (const [savedAt, want] of cases) assert.equal(offlineBadgeText(savedAt), want, String(savedAt));
      assert.equal(formatSyncedAt({}), 'previously');
    } finally {
      process.env.TZ = prior ?? '';
      if (!prior) delete process.env.TZ;
    }
  });

  test('truck GPS setting and the pill', () => {
    const settings = [
      [{ gps_port: ' /dev/ttyUSB0 ', gps_baud: 4800 }, { port: '/dev/ttyUSB0', baud: 4800 }],
      [{ gps_port: 'COM3', gps_baud: 0 }, { port: 'COM3', baud: 9600 }],
      [{ gps_port: 'COM3', gps_baud: null }, { port: 'COM3', baud: 9600 }],
      [{ gps_port: 'COM3', gps_baud: -5 }, { port: 'COM3', baud: 9600 }],
      [{ gps_port: '   ', gps_baud: 4800 }, { port: '', baud: 4800 }],
      [{}, { port: '', baud: 9600 }],
      [null, { port: '', baud: 9600 }],
    ];
    for (const [truck, want] of settings) assert.deepEqual(truckGpsSetting(truck), want, JSON.stringify(truck));
    assert.deepEqual(gpsPillState('COM3', true), { state: 'connected', text: 'GPS · COM3 ✓' });
    assert.deepEqual(gpsPillState('COM3', false), { state: 'pending', text: 'GPS · COM3 …' });
    assert.deepEqual(gpsPillState(null, true), { state: 'missing', text: 'GPS · not set' });
    assert.match(gpsDialogText('Truck 4'), /Open Admin → Trucks → Truck 4 and set the GPS COM port\./);
    assert.match(gpsDialogText(''), /Trucks → this truck and/);
  });

  test('small texts and rules', () => {
    assert.deepEqual([0, 1, 3, 4, 9].map(gridColumns), [1, 1, 3, 4, 4]);
    assert.deepEqual(['ana', ' Émile', '', null, '😀x'].map(initialLetter), ['A', 'É', '?', '?', '😀']);
    assert.equal(offlineMessage(false), 'No internet and no cached data on this device. Connect once to sync.');
    assert.equal(offlineMessage(true), 'Could not load data.');
    assert.equal(mayRedrawUnderDriver({ step: 'driver', pinOpen: false }), true);
    assert.equal(mayRedrawUnderDriver({ step: 'driver', pinOpen: true }), false);
    assert.equal(mayRedrawUnderDriver({ step: 'truck', pinOpen: false }), false);
    const old = { id: 'd1', name: 'Old' };
    assert.equal(refreshSelection(old, [{ id: 'd1', name: 'New' }]).name, 'New');
    assert.equal(refreshSelection(old, [{ id: 'd2' }]), old);
    assert.equal(refreshSelection(null, [{ id: 'd1' }]), null);
  });

  test('a missing map_users table is told apart from other errors', () => {
    const cases = [
      [{ code: '42P01', message: 'relation does not exist' }, true],
      [{ code: 'PGRST205', message: "Could not find the table 'public.map_users' in the schema cache" }, true],
      [{ message: 'relation "public.map_users" does not exist' }, true],
      [{ message: 'x', details: 'map_users: undefined table' }, true],
      [{ message: 'boom', hint: 'Map_Users Could Not Find' }, true],
      [{ code: 'PGRST205', message: "Could not find the table 'public.map_trucks' in the schema cache" }, false],
      [{ message: 'permission denied for map_users' }, false],
      [{ message: 'Failed to fetch' }, false],
      [null, false],
    ];
    for (const [error, want] of cases) assert.equal(isMissingUsersTable(error), want, JSON.stringify(error));
  });

  test('withTimeout: the promise wins, or the limit with its message', async () => {
    assert.equal(await withTimeout(Promise.resolve(5), 1000), 5);
    await assert.rejects(withTimeout(new Promise(() => {}), 30), { message: 'launcher load timed out after 30ms' });
    await assert.rejects(withTimeout(Promise.reject(new Error('own')), 1000), { message: 'own' });
  });
});
