// shared/gps.js under node: saved port and baud, the neutral answers outside the desktop host,
// and the host calls through a stand-in of the host bridge. The port picker itself is tested in
// Chromium (tests/e2e/gps-module.test.mjs).
import { test, beforeEach, afterEach, describe } from 'node:test';
import assert from 'node:assert/strict';
import { installMemoryStorage } from './lib/memory-storage.mjs';
import { installFakeHostBridge } from './lib/fake-host-bridge.mjs';
import * as gps from '../../web/shared/gps.js';

let storage;
beforeEach(() => {
  storage = installMemoryStorage();
});

// A stand-in host bridge: `answers[cmd]` is a value, or a function of the arguments that returns
// a value or throws the host's error text.
function installHost(answers = {}) {
  const calls = [];
  removeHost = installFakeHostBridge(async (cmd, args) => {
    const parsed = JSON.parse(args);
    calls.push({ cmd, args: parsed });
    if (!(cmd in answers)) throw new Error(`unexpected command ${cmd}`);
    const answer = answers[cmd];
    const value = typeof answer === 'function' ? answer(parsed) : answer;
    return JSON.stringify(value ?? null);
  });
  return calls;
}

let removeHost = () => {};

afterEach(() => { removeHost(); removeHost = () => {}; });

describe('saved port and baud', () => {
  test('keys and defaults', () => {
    assert.equal(gps.GPS_PORT_KEY, 'tovrik_gps_port');
    assert.equal(gps.GPS_BAUD_KEY, 'tovrik_gps_baud');
    assert.equal(gps.DEFAULT_GPS_BAUD, 9600);
    assert.equal(gps.getSavedPort(), null);
    assert.equal(gps.getSavedBaud(), 9600);
  });

  test('getSavedBaud reads a finite number above 0, else 9600', () => {
    const cases = [['4800', 4800], ['115200', 115200], [' 38400 ', 38400], ['abc', 9600], ['0', 9600],
      ['-5', 9600], ['', 9600], ['Infinity', 9600], ['NaN', 9600], ['9600x', 9600]];
    for (const [stored, expected] of cases) {
      storage.setItem(gps.GPS_BAUD_KEY, stored);
      assert.equal(gps.getSavedBaud(), expected, JSON.stringify(stored));
    }
  });

  test('setSavedBaud stores the rounded rate or removes the key', () => {
    gps.setSavedBaud(4800);
    assert.equal(storage.getItem(gps.GPS_BAUD_KEY), '4800');
    gps.setSavedBaud(4800.6);
    assert.equal(storage.getItem(gps.GPS_BAUD_KEY), '4801');
    gps.setSavedBaud('19200');
    assert.equal(storage.getItem(gps.GPS_BAUD_KEY), '19200');
    for (const bad of [0, -1, NaN, Infinity, null, undefined, '', 'fast']) {
      gps.setSavedBaud(4800);
      gps.setSavedBaud(bad);
      assert.equal(storage.getItem(gps.GPS_BAUD_KEY), null, String(bad));
    }
  });

  test('setSavedPort stores a non-empty name or removes the key', () => {
    gps.setSavedPort('/dev/ttyUSB0');
    assert.equal(storage.getItem(gps.GPS_PORT_KEY), '/dev/ttyUSB0');
    assert.equal(gps.getSavedPort(), '/dev/ttyUSB0');
    gps.setSavedPort('COM3');
    assert.equal(gps.getSavedPort(), 'COM3');
    for (const bad of ['', null, undefined, 5, {}]) {
      gps.setSavedPort('COM3');
      gps.setSavedPort(bad);
      assert.equal(storage.getItem(gps.GPS_PORT_KEY), null, String(bad));
      assert.equal(gps.getSavedPort(), null);
    }
  });

  test('a storage that throws reads as nothing saved', () => {
    globalThis.localStorage = {
      getItem() { throw new Error('denied'); },
      setItem() { throw new Error('denied'); },
      removeItem() { throw new Error('denied'); },
    };
    assert.equal(gps.getSavedPort(), null);
    assert.equal(gps.getSavedBaud(), 9600);
    gps.setSavedPort('COM3');
    gps.setSavedBaud(4800);
  });
});

describe('outside the desktop host', () => {
  test('neutral answers and no error, except for connecting', async () => {
    assert.equal(gps.isDesktopHost(), false);
    assert.deepEqual(await gps.listSerialPorts(), []);
    assert.equal(await gps.isSerialGpsActive(), false);
    assert.equal(await gps.disconnectSerialGps(), undefined);
    await assert.rejects(gps.connectSerialGps('COM3', 4800), (e) => e === 'Serial GPS requires the desktop app.');
    await assert.rejects(gps.connectGpsInteractive(), (e) => e === 'Serial GPS requires the desktop app.');
    assert.equal(gps.getSavedPort(), null);
    assert.equal(storage.getItem(gps.GPS_BAUD_KEY), null);
  });

  test('pickSerialPort with given ports: none gives null, one gives its name unseen', async () => {
    assert.equal(await gps.pickSerialPort(), null);  // lists: nothing outside the host
    assert.equal(await gps.pickSerialPort({ ports: [] }), null);
    assert.equal(await gps.pickSerialPort({ ports: [{ name: 'COM4', port_type: 'PCI' }] }), 'COM4');
    assert.equal(await gps.pickSerialPort({ ports: ['COM5'] }), 'COM5');
  });
});

describe('in the desktop host', () => {
  test('listSerialPorts gives the host list; failures and odd answers give an empty list', async () => {
    const ports = [{ name: '/dev/ttyUSB0', port_type: 'USB (VID:067b PID:2303)' }];
    installHost({ list_serial_ports: ports });
    assert.equal(gps.isDesktopHost(), true);
    assert.deepEqual(await gps.listSerialPorts(), ports);
    installHost({ list_serial_ports: () => { throw new Error('boom'); } });
    assert.deepEqual(await gps.listSerialPorts(), []);
    installHost({ list_serial_ports: { not: 'a list' } });
    assert.deepEqual(await gps.listSerialPorts(), []);
  });

  test('isSerialGpsActive is the host answer as a boolean, false on failure', async () => {
    installHost({ is_serial_gps_active: true });
    assert.equal(await gps.isSerialGpsActive(), true);
    installHost({ is_serial_gps_active: false });
    assert.equal(await gps.isSerialGpsActive(), false);
    installHost({ is_serial_gps_active: () => { throw new Error('gone'); } });
    assert.equal(await gps.isSerialGpsActive(), false);
  });

  test('connectSerialGps calls the host with portName and baudRate and saves both', async () => {
    const calls = installHost({ connect_serial_gps: null });
    assert.equal(await gps.connectSerialGps('/dev/ttyUSB0', 4800), undefined);
    assert.deepEqual(calls, [{ cmd: 'connect_serial_gps', args: { portName: '/dev/ttyUSB0', baudRate: 4800 } }]);
    assert.equal(gps.getSavedPort(), '/dev/ttyUSB0');
    assert.equal(storage.getItem(gps.GPS_BAUD_KEY), '4800');
  });

  test('a baud rate that is not a number above 0 connects at 9600', async () => {
    for (const baud of [undefined, null, 0, -4800, NaN, '4800']) {
      const calls = installHost({ connect_serial_gps: null });
      await gps.connectSerialGps('COM3', baud);
      assert.equal(calls[0].args.baudRate, 9600, String(baud));
      assert.equal(gps.getSavedBaud(), 9600);
    }
  });

  test('a host failure reaches the caller unchanged and saves nothing', async () => {
    gps.setSavedPort('COM1');
    gps.setSavedBaud(4800);
    for (const text of ['Already connected', 'Failed to open COM9: No such file or directory (os error 2)']) {
      installHost({ connect_serial_gps: () => { throw new Error(text); } });
      await assert.rejects(gps.connectSerialGps('COM9', 115200), (e) => e === text);
      assert.equal(gps.getSavedPort(), 'COM1');
      assert.equal(gps.getSavedBaud(), 4800);
    }
  });

  test('disconnectSerialGps calls the host and ignores its failure', async () => {
    const calls = installHost({ disconnect_serial_gps: null });
    await gps.disconnectSerialGps();
    assert.deepEqual(calls.map((c) => c.cmd), ['disconnect_serial_gps']);
    installHost({ disconnect_serial_gps: () => { throw new Error('x'); } });
    assert.equal(await gps.disconnectSerialGps(), undefined);
  });

  test('connectGpsInteractive: no ports fails with the plug-in text', async () => {
    const calls = installHost({ list_serial_ports: [] });
    await assert.rejects(gps.connectGpsInteractive(),
      (e) => e === 'No serial ports detected. Plug in the GPS and try again.');
    assert.deepEqual(calls.map((c) => c.cmd), ['list_serial_ports']);
  });

  test('connectGpsInteractive takes the saved port when listed, at the default rate', async () => {
    gps.setSavedPort('/dev/ttyUSB1');
    gps.setSavedBaud(4800);
    const calls = installHost({
      list_serial_ports: [{ name: '/dev/ttyUSB0', port_type: '' }, { name: '/dev/ttyUSB1', port_type: '' }],
      connect_serial_gps: null,
    });
    assert.equal(await gps.connectGpsInteractive(), '/dev/ttyUSB1');
    assert.deepEqual(calls[1], { cmd: 'connect_serial_gps', args: { portName: '/dev/ttyUSB1', baudRate: 9600 } });
    assert.equal(gps.getSavedBaud(), 9600);
  });

  test('connectGpsInteractive takes the only port when the saved one is missing', async () => {
    gps.setSavedPort('/dev/ttyUSB7');
    const calls = installHost({ list_serial_ports: [{ name: 'COM3', port_type: 'PCI' }], connect_serial_gps: null });
    assert.equal(await gps.connectGpsInteractive({ title: 'GPS' }), 'COM3');
    assert.equal(calls[1].args.portName, 'COM3');
    assert.equal(gps.getSavedPort(), 'COM3');
  });

  test('connectGpsInteractive passes a connect failure on', async () => {
    installHost({ list_serial_ports: ['COM3'], connect_serial_gps: () => { throw new Error('Already connected'); } });
    await assert.rejects(gps.connectGpsInteractive(), (e) => e === 'Already connected');
  });
});

describe('pure helpers', () => {
  test('baudFromText and connectBaud', () => {
    assert.equal(gps.baudFromText(null), 9600);
    assert.equal(gps.baudFromText('57600'), 57600);
    assert.equal(gps.baudFromText('-1'), 9600);
    assert.equal(gps.connectBaud(4800), 4800);
    assert.equal(gps.connectBaud(0.5), 0.5);  // the host refuses a rate that is not whole
    assert.equal(gps.connectBaud('4800'), 9600);
    assert.equal(gps.connectBaud(-1), 9600);
  });

  test('normalizePorts keeps named ports, accepts plain names', () => {
    assert.deepEqual(gps.normalizePorts(null), []);
    assert.deepEqual(gps.normalizePorts(['COM3', { name: 'COM4' }, { name: '' }, { port_type: 'PCI' }, null, 7,
      { name: 'COM5', port_type: 'Bluetooth' }]), [
      { name: 'COM3', port_type: '' },
      { name: 'COM4', port_type: '' },
      { name: 'COM5', port_type: 'Bluetooth' },
    ]);
  });

  test('portWithoutAsking: the saved port when listed, else the only one, else null', () => {
    const two = [{ name: 'COM3' }, { name: 'COM4' }];
    assert.equal(gps.portWithoutAsking(two, 'COM4'), 'COM4');
    assert.equal(gps.portWithoutAsking(two, 'COM9'), null);
    assert.equal(gps.portWithoutAsking(two, null), null);
    assert.equal(gps.portWithoutAsking([{ name: 'COM3' }], 'COM9'), 'COM3');
    assert.equal(gps.portWithoutAsking([], 'COM3'), null);
  });

  test('portDetailText: the port type or "Serial", and "· last used" for the saved port', () => {
    assert.equal(gps.portDetailText({ name: 'COM3', port_type: 'PCI' }, null), 'PCI');
    assert.equal(gps.portDetailText({ name: 'COM3', port_type: '' }, 'COM4'), 'Serial');
    assert.equal(gps.portDetailText({ name: 'COM4', port_type: '' }, 'COM4'), 'Serial · last used');
    assert.equal(gps.portDetailText({ name: 'COM4', port_type: 'USB (VID:067b PID:2303)' }, 'COM4'),
      'USB (VID:067b PID:2303) · last used');
  });
});
