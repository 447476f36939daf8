import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildDriverRouteUrl,
  buildSimulationUrl,
  chooseNavigationMode,
  describeNavigationAction,
  buildAdminReturnUrl,
} from '../../web/shared/navigation.js';

describe('navigation', () => {
  test('buildDriverRouteUrl: route, driver, truck, then the capture pair, in that order', () => {
    const cases = [
      [{ routeNumber: 6, driverId: 'd1', truckId: 't1' }, './apps/tovrik/webapp/?route=6&driver=d1&truck=t1'],
      [{ routeNumber: 6, driverId: 'd1', truckId: 't1', capture: true },
        './apps/tovrik/webapp/?route=6&driver=d1&truck=t1&capture=1&capsrc=driver'],
      [{ routeNumber: 6, driverId: 'd1', truckId: 't1', capture: false }, './apps/tovrik/webapp/?route=6&driver=d1&truck=t1'],
      [{ routeNumber: 6, capture: 'yes' }, './apps/tovrik/webapp/?route=6'],
      [{ routeNumber: 12, driverId: '', truckId: null }, './apps/tovrik/webapp/?route=12'],
      [{ routeNumber: 12, truckId: 't 2&x' }, './apps/tovrik/webapp/?route=12&truck=t+2%26x'],
      [{ routeNumber: 3, driverId: 'd', basePath: '/apps/tovrik/webapp/index.html' }, '/apps/tovrik/webapp/index.html?route=3&driver=d'],
      [{}, './apps/tovrik/webapp/?route='],
    ];
    for (const [input, want] of cases) assert.equal(buildDriverRouteUrl(input), want, JSON.stringify(input));
    assert.equal(buildDriverRouteUrl(), './apps/tovrik/webapp/?route=');
  });

  test('buildSimulationUrl: route and sim first, then driver and truck when given', () => {
    const cases = [
      [[4], '../apps/tovrik/webapp/index.html?route=4&sim=1'],
      [[4, undefined, 'd1', 't1'], '../apps/tovrik/webapp/index.html?route=4&sim=1&driver=d1&truck=t1'],
      [[4, '/x/', '', 't1'], '/x/?route=4&sim=1&truck=t1'],
    ];
    for (const [args, want] of cases) assert.equal(buildSimulationUrl(...args), want, JSON.stringify(args));
  });

  test('navigation mode: the desktop host never opens tabs', () => {
    const cases = [
      [true, undefined, 'current-window'],
      [true, '_blank', 'current-window'],
      [true, '_self', 'current-window'],
      [false, undefined, 'new-tab'],
      [false, '_blank', 'new-tab'],
      [false, 'report', 'new-tab'],
      [false, '_self', 'current-window'],
    ];
    for (const [host, target, mode] of cases) {
      assert.equal(chooseNavigationMode(host, target), mode, `${host} ${target}`);
      const action = describeNavigationAction('/admin/', host, target);
      assert.equal(action.url, '/admin/');
      assert.equal(action.mode, mode);
      assert.equal(typeof action.reason, 'string');
      assert.ok(action.reason.length > 10);
    }
    assert.notEqual(describeNavigationAction('/a', true).reason, describeNavigationAction('/a', false).reason);
  });

  test('buildAdminReturnUrl', () => {
    const cases = [
      [[], '/admin/'],
      [[7.4], '/admin/?route=7'],
      [[7.5], '/admin/?route=8'],
      [['12'], '/admin/?route=12'],
      [[0], '/admin/'],
      [[-3], '/admin/'],
      [[0.3], '/admin/'],
      [[NaN], '/admin/'],
      [[Infinity], '/admin/'],
      [[null], '/admin/'],
      [['abc'], '/admin/'],
      [[''], '/admin/'],
      [[5, '/console'], '/console/?route=5'],
      [[5, '../admin/'], '../admin/?route=5'],
      [[5, undefined, 'cap-1'], '/admin/?route=5&captureReturn=1&captureSession=cap-1'],
      [[null, '/admin', 'cap 2'], '/admin/?captureReturn=1&captureSession=cap+2'],
      [[5, '/admin/', ''], '/admin/?route=5'],
      [[5, '', null], '/admin/?route=5'],
    ];
    for (const [args, want] of cases) assert.equal(buildAdminReturnUrl(...args), want, JSON.stringify(args));
  });
});
