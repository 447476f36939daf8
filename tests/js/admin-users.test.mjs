import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  adminGateUsers,
  driverRouteRows,
  driverTruckRows,
  roleFormRules,
  routeSlots,
  splitSimulators,
  truckChoiceLabel,
  userRowFromForm,
  userSubtitle,
  validateUserForm,
} from '../../web/shared/admin-users.js';
import { baudFieldValue, parseGpsBaud, truckDetail, truckDriversSubtitle, truckRowFromForm } from '../../web/shared/admin-trucks.js';
import { normalizeTruckCamConfig, truckCamColumnsFromConfig } from '../../web/shared/truck-cam-config.js';

describe('admin sign-in list', () => {
  test('keeps active administrators by role or flag, in name order, never the simulator', () => {
    const users = [
      { id: 1, name: 'Zed', role: 'administrator' },
      { id: 2, name: 'Amy', role: 'office_staff', is_admin: true },
      { id: 3, name: 'Bob', role: 'office_staff' },
      { id: 4, name: 'Cy', role: 'administrator', active: false },
      { id: 5, name: 'Dan', role: 'driver' },
      { id: 6, name: 'Sim', role: 'administrator', is_simulator: true },
    ];
    assert.deepEqual(adminGateUsers(users).map((u) => u.id), [2, 1]);
  });

  test('the first simulator row is kept aside and never listed', () => {
    const { list, simulator } = splitSimulators([{ id: 'a' }, { id: 's1', is_simulator: true }, { id: 's2', is_simulator: true }, { id: 'b', is_simulator: false }]);
    assert.deepEqual(list.map((r) => r.id), ['a', 'b']);
    assert.equal(simulator.id, 's1');
  });
});

describe('user list and form', () => {
  const trucks = [{ id: 't1', name: 'Alpha', year: '2019', make: 'Mack' }, { id: 't2', name: 'Bravo' }];
  const driverRoutes = [
    { driver_id: 'd1', route_number: 7, position: 3 },
    { driver_id: 'd1', route_number: 4, position: 1 },
    { driver_id: 'other', route_number: 9, position: 2 },
  ];
  const driverTrucks = [{ driver_id: 'd1', truck_id: 't2' }, { driver_id: 'd1', truck_id: 't1' }];

  test('subtitles name the role, admin flag, routes in slot order and trucks', () => {
    const ctx = { driverRoutes, driverTrucks, trucks };
    assert.equal(userSubtitle({ id: 'd1', role: 'driver' }, ctx), 'Driver · Routes: 4, 7 · Trucks: Alpha, Bravo');
    assert.equal(userSubtitle({ id: 'x', role: 'driver' }, ctx), 'Driver');
    assert.equal(userSubtitle({ id: 'd1', role: 'office_staff', is_admin: true }, ctx), 'Office Staff · Admin');
  });

  test('role rules', () => {
    assert.deepEqual(roleFormRules('driver'), { pin: true, driverBlocks: true, adminAccess: false, forceAdmin: false });
    assert.deepEqual(roleFormRules('office_staff'), { pin: false, driverBlocks: false, adminAccess: true, forceAdmin: false });
    assert.deepEqual(roleFormRules('administrator'), { pin: false, driverBlocks: false, adminAccess: false, forceAdmin: true });
  });

  test('slots run to one past the highest position; empty ones stay "(none)"', () => {
    assert.deepEqual(routeSlots('d1', driverRoutes), [
      { position: 1, routeNumber: '4' },
      { position: 2, routeNumber: '' },
      { position: 3, routeNumber: '7' },
      { position: 4, routeNumber: '' },
    ]);
    assert.deepEqual(routeSlots('new', driverRoutes), [{ position: 1, routeNumber: '' }]);
    assert.deepEqual(driverRouteRows('d1', ['4', '', '7', '']), [
      { driver_id: 'd1', route_number: 4, position: 1 },
      { driver_id: 'd1', route_number: 7, position: 3 },
    ]);
    assert.deepEqual(driverTruckRows('d1', ['t1', 't1', 't2']), [{ driver_id: 'd1', truck_id: 't1' }, { driver_id: 'd1', truck_id: 't2' }]);
  });

  test('validation: name required, a driver PIN of 4 to 6 digits or none', () => {
    const cases = [
      [{ name: '  ', role: 'driver', pin: '' }, 'Name is required.'],
      [{ name: 'Ana', role: 'driver', pin: '123' }, 'PIN must be 4-6 digits.'],
      [{ name: 'Ana', role: 'driver', pin: '1234567' }, 'PIN must be 4-6 digits.'],
      [{ name: 'Ana', role: 'driver', pin: '12a4' }, 'PIN must be 4-6 digits.'],
      [{ name: 'Ana', role: 'driver', pin: '123456' }, null],
      [{ name: 'Ana', role: 'driver', pin: '' }, null],
      [{ name: 'Olga', role: 'office_staff', pin: '1' }, null],
    ];
    for (const [form, expected] of cases) assert.equal(validateUserForm(form), expected, JSON.stringify(form));
  });

  test('rows written: trimmed, credentials only when entered, no PIN off the driver role', () => {
    const form = { name: ' Ana ', role: 'driver', phone: ' 555 ', email: '', notes: ' n ', adminAccess: false };
    assert.deepEqual(userRowFromForm(form), { name: 'Ana', role: 'driver', is_admin: false, phone: '555', email: '', notes: 'n', active: true });
    assert.equal(userRowFromForm(form, { pinVerifier: 'pin4$x' }).pin, 'pin4$x');
    const admin = userRowFromForm({ ...form, role: 'administrator' }, { passwordVerifier: 'pbkdf2$x', pinVerifier: 'ignored' });
    assert.equal(admin.is_admin, true);
    assert.equal(admin.pin, '');
    assert.equal(admin.password, 'pbkdf2$x');
    assert.equal(userRowFromForm({ ...form, role: 'office_staff', adminAccess: true }).is_admin, true);
  });

  test('truck choice labels', () => {
    assert.equal(truckChoiceLabel(trucks[0]), 'Alpha (2019 Mack)');
    assert.equal(truckChoiceLabel(trucks[1]), 'Bravo');
  });
});

describe('trucks', () => {
  test('baud: a positive number rounded, anything else 9600', () => {
    const cases = [['0', 9600], ['-4800', 9600], ['fast', 9600], ['', 9600], ['38400.4', 38400], ['4800', 4800], [' 115200 ', 115200], ['0.2', 9600]];
    for (const [text, baud] of cases) assert.equal(parseGpsBaud(text), baud, text);
    assert.equal(baudFieldValue({ gps_baud: null }), '9600');
    assert.equal(baudFieldValue({ gps_baud: 4800 }), '4800');
  });

  test('list texts', () => {
    assert.equal(truckDetail({ year: '2019', make: 'Mack', model: 'LR' }), '(2019 Mack LR)');
    assert.equal(truckDetail({ make: '' }), '');
    const drivers = [{ id: 'd1', name: 'Ana' }, { id: 'd2', name: 'Ben' }];
    assert.equal(truckDriversSubtitle('t1', { drivers, driverTrucks: [{ driver_id: 'd2', truck_id: 't1' }, { driver_id: 'd1', truck_id: 't1' }] }), 'Drivers: Ana, Ben');
    assert.equal(truckDriversSubtitle('t9', { drivers, driverTrucks: [] }), 'No drivers assigned');
  });

  test('the row written, with the camera columns', () => {
    const row = truckRowFromForm({
      name: ' T1 ', vin: ' V ', nysdot: '', make: 'Mack', model: '', year: '2020 ', notes: '', gpsPort: ' /dev/ttyUSB0 ',
      gpsBaud: '38400.4', camProvider: 'ip-camera', camLeftDeviceId: ' USB\\VID_1 ', camRightDeviceId: '',
    });
    assert.deepEqual(row, {
      name: 'T1', vin: 'V', nysdot: '', make: 'Mack', model: '', year: '2020', notes: '', gps_port: '/dev/ttyUSB0', gps_baud: 38400,
      cam_provider: 'usb', cam_left_device_id: 'USB\\VID_1', cam_right_device_id: '', active: true,
    });
  });

  test('camera configuration from either shape, camel case winning', () => {
    assert.deepEqual(normalizeTruckCamConfig({ cam_provider: 'MOCK', cam_left_device_id: ' a ', leftDeviceId: 'b' }), { provider: 'mock', leftDeviceId: 'b', rightDeviceId: '' });
    assert.deepEqual(truckCamColumnsFromConfig(null), { cam_provider: 'usb', cam_left_device_id: '', cam_right_device_id: '' });
  });
});

describe('camera detection', async () => {
  const { enumerateUvcVideoInputs, persistableCamDeviceId, videoInputDisplayLabel } = await import('../../web/shared/cam-config-ui.js');
  const devices = [
    { kind: 'videoinput', deviceId: ' abc ', groupId: 'g', label: 'Arducam (USB\\VID_0C45&PID_6366\\6&1A) left' },
    { kind: 'audioinput', deviceId: 'mic', label: 'Mic' },
    { kind: 'videoinput', deviceId: '', label: '' },
    { kind: 'videoinput', deviceId: '0123456789abcdef', label: '' },
  ];
  const media = (getUserMedia) => ({ enumerateDevices: async () => devices, getUserMedia });
  const stream = { getTracks: () => [{ stop() {} }] };

  test('ids and labels', () => {
    assert.equal(persistableCamDeviceId({ deviceId: 'abc', label: 'Cam (usb\\vid_1&pid_2) x' }), 'usb\\vid_1&pid_2');
    assert.equal(persistableCamDeviceId({ deviceId: ' abc ', label: 'Plain' }), 'abc');
    assert.equal(videoInputDisplayLabel({ deviceId: '0123456789abcdef' }), 'Camera 01234567…');
    assert.equal(videoInputDisplayLabel({ deviceId: 'short' }), 'Camera short');
    assert.equal(videoInputDisplayLabel({}), 'Camera');
  });

  test('granted, denied, unavailable', async () => {
    const granted = await enumerateUvcVideoInputs(media(async () => stream));
    assert.equal(granted.ok, true);
    assert.equal(granted.permission, 'granted');
    assert.deepEqual(granted.videos.map((v) => v.deviceId), ['abc', '0123456789abcdef']);
    const denied = await enumerateUvcVideoInputs(media(async () => { throw Object.assign(new Error('no'), { name: 'NotAllowedError' }); }));
    assert.deepEqual([denied.ok, denied.permission, denied.videos.length, denied.error], [false, 'denied', 2, 'no']);
    const failing = await enumerateUvcVideoInputs(media(async () => { throw new Error('busy'); }));
    assert.equal(failing.permission, 'error');
    assert.deepEqual(await enumerateUvcVideoInputs(undefined), { ok: false, permission: 'unavailable', videos: [], error: 'MediaDevices not available' });
  });
});
