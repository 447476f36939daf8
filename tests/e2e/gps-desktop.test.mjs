// shared/gps.js in the real desktop host under Xvfb: port listing, a connect to a socat
// pseudo-terminal named in the saved port, a real receiver capture streamed through it, the
// positions arriving in the page in order (the same objects `tovrik-cli nmea-decode` prints for
// the capture), "Already connected", and the end of the session by unplugging and by the page.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { hostBinary, startDesktopHost } from './lib/desktop-host.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const capture = path.join(repoRoot, 'tests/fixtures/nmea/gpsd/haicom-305N.log');
const cliBinary = process.env.TOVRIK_CLI_BINARY ?? path.join(path.dirname(hostBinary), 'tovrik-cli');

// `socat -u STDIN PTY,rawer,link=...`: what the test writes comes out of the pseudo-terminal;
// ending the input makes socat close it, as an unplugged adapter.
async function startReceiver() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrik-gps-pty-'));
  const link = path.join(dir, 'gps');
  const child = spawn('socat', ['-u', 'STDIN', `PTY,rawer,link=${link}`], { stdio: ['pipe', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const deadline = Date.now() + 5000;
  while (!fs.existsSync(link)) {
    if (Date.now() > deadline || child.exitCode !== null) throw new Error('socat did not create its pseudo-terminal');
    await new Promise((r) => setTimeout(r, 20));
  }
  return {
    path: fs.realpathSync(link),  // the host opens serial device paths only, not links elsewhere
    async write(lines) {
      for (const line of lines) {
        child.stdin.write(line);
        await new Promise((r) => setTimeout(r, 1));
      }
    },
    async unplug() {
      child.stdin.end();
      await exited;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin.end();
        const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Subscribes the shown page to both events (ending earlier subscriptions); they collect in
// window.__gpsEvents.
const SUBSCRIBE = `
  for (const unlisten of window.__gpsUnlisten ?? []) unlisten();
  window.__gpsEvents = [];
  window.__gpsUnlisten = [
    await host.listen('serial-gps-position', (e) => window.__gpsEvents.push({ name: 'position', text: JSON.stringify(e.payload) })),
    await host.listen('serial-gps-disconnected', (e) => window.__gpsEvents.push({ name: 'disconnected', payload: e.payload })),
  ];
  window.gps = await import('/shared/gps.js');
  return null;`;

// Polls an expression in the shown page until it is truthy.
function waitInHostPage(h, expression, timeoutMs = 10000) {
  return h.evaluate(`
    const deadline = Date.now() + ${timeoutMs};
    while (!(${expression})) {
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + ${JSON.stringify(expression)});
      await new Promise((r) => setTimeout(r, 50));
    }
    return null;`, { timeoutMs: timeoutMs + 5000 });
}

const countOf = (name) => `window.__gpsEvents.filter((e) => e.name === '${name}').length`;

describe('serial GPS in the desktop host', () => {
  let h;
  let expected;
  const receivers = [];
  before(async () => {
    h = await startDesktopHost();
    const { stdout } = await promisify(execFile)(cliBinary, ['nmea-decode', capture]);
    // The page sees numbers as JavaScript writes them ("10" for the host's "10.0").
    expected = stdout.trim().split('\n').map((line) => JSON.stringify(JSON.parse(line)));
    assert.equal(expected.length, 68);
  });
  after(async () => {
    for (const r of receivers) await r.stop();
    await h?.stop();
  });

  test('lists the serial ports as name and port_type', async () => {
    const result = await h.evaluate(`
      const gps = await import('/shared/gps.js');
      return { desktop: gps.isDesktopHost(), ports: await gps.listSerialPorts() };`);
    assert.equal(result.desktop, true);
    assert.ok(Array.isArray(result.ports));
    for (const port of result.ports) {
      assert.deepEqual(Object.keys(port), ['name', 'port_type']);
      assert.equal(typeof port.name, 'string');
      assert.match(port.port_type, /^(USB \(VID:[0-9a-f]{4} PID:[0-9a-f]{4}( .*)?\)|PCI|Bluetooth|Unknown)$/);
    }
    await h.waitForLog(new RegExp(`list_serial_ports: found ${result.ports.length} port\\(s\\): \\[`));
  });

  test('connects to the saved port; a capture streams into the page in order; unplugging ends it once', async () => {
    const receiver = await startReceiver();
    receivers.push(receiver);
    await h.evaluate(SUBSCRIBE);
    const connected = await h.evaluate(`
      gps.setSavedPort(${JSON.stringify(receiver.path)});
      gps.setSavedBaud(4800);
      await gps.connectSerialGps(gps.getSavedPort(), gps.getSavedBaud());
      let again;
      try { await gps.connectSerialGps('/dev/ttyS0', 9600); again = 'resolved'; } catch (e) { again = e; }
      return {
        active: await gps.isSerialGpsActive(),
        again,
        saved: [localStorage.getItem('tovrik_gps_port'), localStorage.getItem('tovrik_gps_baud')],
      };`);
    assert.deepEqual(connected, { active: true, again: 'Already connected', saved: [receiver.path, '4800'] });
    await h.waitForLog(new RegExp(`connect_serial_gps: port=${receiver.path} baud=4800`));

    const lines = fs.readFileSync(capture, 'latin1').split(/(?<=\n)/);
    await receiver.write(lines);
    await waitInHostPage(h, `${countOf('position')} >= ${expected.length}`, 20000);
    const events = await h.evaluate('return window.__gpsEvents');
    assert.deepEqual(events.map((e) => e.text), expected);
    const first = JSON.parse(events[0].text);
    assert.deepEqual(Object.keys(first),
      ['lat', 'lon', 'speed_mps', 'heading', 'accuracy', 'altitude', 'sats', 'hdop', 'fix_quality']);

    await receiver.unplug();
    await waitInHostPage(h, `${countOf('disconnected')} >= 1`);
    await new Promise((r) => setTimeout(r, 500));
    const after = await h.evaluate(`return { events: window.__gpsEvents.slice(${expected.length}), active: await gps.isSerialGpsActive() }`);
    assert.deepEqual(after, { events: [{ name: 'disconnected', payload: null }], active: false });
    await h.waitForLog(new RegExp(`serial_gps: EOF on ${receiver.path}`));
    await h.waitForLog(new RegExp(`serial_gps: reader thread exiting for ${receiver.path} \\(total RMC: 68\\)`));
  });

  test('the page disconnects its session: one more "serial-gps-disconnected", then nothing', async () => {
    const receiver = await startReceiver();
    receivers.push(receiver);
    await h.evaluate(SUBSCRIBE);
    await h.evaluate(`await gps.connectSerialGps(${JSON.stringify(receiver.path)}, 9600); return null;`);
    await receiver.write(['$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n']);
    await waitInHostPage(h, `${countOf('position')} >= 1`);
    const result = await h.evaluate(`
      await gps.disconnectSerialGps();
      const active = await gps.isSerialGpsActive();
      await gps.disconnectSerialGps();  // with no session: nothing
      await new Promise((r) => setTimeout(r, 500));
      return { active, events: window.__gpsEvents.map((e) => e.name) };`);
    assert.deepEqual(result, { active: false, events: ['position', 'disconnected'] });
    // The port was closed: socat still runs, and a new session can open it again.
    await h.evaluate(`await gps.connectSerialGps(${JSON.stringify(receiver.path)}, 9600); await gps.disconnectSerialGps(); return null;`);
  });
});
