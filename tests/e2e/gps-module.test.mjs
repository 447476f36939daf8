// shared/gps.js in headless Chromium, outside the desktop host: the neutral answers of a plain
// browser, and with a stand-in host bridge the port picker (texts, highlighting, every way to
// close it, Rescan) and the interactive connect.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launchChromium } from './lib/browser.mjs';
import { serveWeb } from './lib/static-web.mjs';

const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>gps module</title>
<link rel="stylesheet" href="/shared/theme-vars.css"></head>
<body><button id="before">Before</button>
<script type="module">
  import * as gps from '/shared/gps.js';
  window.gps = gps;
  window.gpsReady = true;
</script></body></html>`;

// Runs in the page before its scripts: the host marker and a stand-in of the host's bridge relay
// (calls the page posts to its own window, answered the same way) that records each call and
// answers from window.__hostAnswers ({ value } or { error }).
function fakeHostBridge() {
  window.__TOVRIK_HOST__ = Object.freeze({ version: 'test', product: 'Tovrik' });
  window.__hostCalls = [];
  window.__hostAnswers = {};
  addEventListener('message', (event) => {
    const call = event.source === window ? event.data?.['tovrik-bridge-call'] : null;
    if (!call) return;
    const { id, cmd, args } = call;
    window.__hostCalls.push({ cmd, args: JSON.parse(args) });
    const answer = window.__hostAnswers[cmd];
    const reply = !answer ? { id, ok: false, error: `unexpected command ${cmd}` }
      : 'error' in answer ? { id, ok: false, error: answer.error }
        : { id, ok: true, value: JSON.stringify(answer.value ?? null) };
    postMessage({ 'tovrik-bridge-reply': reply }, location.origin);
  });
}

const PORTS = [
  { name: '/dev/ttyS0', port_type: 'Unknown' },
  { name: '/dev/ttyUSB0', port_type: 'USB (VID:067b PID:2303 USB-Serial Controller)' },
  { name: 'COM7', port_type: '' },
];

let web;
let browser;
before(async () => {
  web = await serveWeb({ pages: { '/__test__/gps.html': PAGE } });
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await web?.close();
});

async function openGpsPage({ host }) {
  const context = await browser.newContext({ viewport: { width: 1024, height: 700 } });
  if (host) await context.addInitScript(fakeHostBridge);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${web.origin}/__test__/gps.html`);
  await page.waitForFunction(() => window.gpsReady === true);
  return { context, page, errors };
}

// The picker's visible content.
function pickerContent(page) {
  return page.evaluate(() => {
    const overlay = document.querySelector('.tovrik-gps-picker');
    if (!overlay) return null;
    return {
      title: overlay.querySelector('h2').textContent,
      help: overlay.querySelector('.tovrik-gps-picker__help').innerHTML,
      close: overlay.querySelector('.tovrik-gps-picker__close').textContent,
      ports: [...overlay.querySelectorAll('.tovrik-gps-picker__port')].map((b) => ({
        name: b.querySelector('.tovrik-gps-picker__name').textContent,
        detail: b.querySelector('.tovrik-gps-picker__type').textContent,
        saved: b.classList.contains('is-saved'),
      })),
      buttons: [...overlay.querySelectorAll('.tovrik-gps-picker__actions button')].map((b) => b.textContent),
      empty: overlay.querySelector('.tovrik-gps-picker__empty')?.textContent ?? null,
      focused: document.activeElement?.dataset?.port ?? document.activeElement?.textContent ?? null,
    };
  });
}

describe('in a plain browser', () => {
  test('every call gives its neutral answer and the connects fail with the desktop text', async () => {
    const { context, page, errors } = await openGpsPage({ host: false });
    const result = await page.evaluate(async () => {
      const texts = {};
      for (const [name, call] of [['connect', () => gps.connectSerialGps('COM3', 4800)],
        ['interactive', () => gps.connectGpsInteractive()]]) {
        try { await call(); texts[name] = 'resolved'; } catch (e) { texts[name] = e; }
      }
      return {
        isDesktopHost: gps.isDesktopHost(),
        ports: await gps.listSerialPorts(),
        active: await gps.isSerialGpsActive(),
        disconnect: (await gps.disconnectSerialGps()) ?? 'nothing',
        pickNone: await gps.pickSerialPort(),
        pickOne: await gps.pickSerialPort({ ports: [{ name: 'COM4', port_type: 'PCI' }] }),
        shown: document.querySelector('.tovrik-gps-picker') !== null,
        saved: [localStorage.getItem('tovrik_gps_port'), localStorage.getItem('tovrik_gps_baud')],
        texts,
      };
    });
    assert.deepEqual(result, {
      isDesktopHost: false,
      ports: [],
      active: false,
      disconnect: 'nothing',
      pickNone: null,
      pickOne: 'COM4',
      shown: false,
      saved: [null, null],
      texts: { connect: 'Serial GPS requires the desktop app.', interactive: 'Serial GPS requires the desktop app.' },
    });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('the port picker', () => {
  let context;
  let page;
  let errors;
  beforeEach(async () => {
    await context?.close();
    ({ context, page, errors } = await openGpsPage({ host: true }));
  });
  after(async () => { await context?.close(); });

  test('shows the title, the help text and one button per port; the saved one is marked', async () => {
    await page.evaluate((ports) => { window.pick = gps.pickSerialPort({ ports, savedPort: '/dev/ttyUSB0' }); }, PORTS);
    await page.waitForSelector('.tovrik-gps-picker');
    assert.deepEqual(await pickerContent(page), {
      title: 'Choose GPS port',
      help: 'Select the serial port your GPS is plugged into. The Panasonic Toughbook usually exposes the GPS as <code>COM3</code> or higher.',
      close: '×',
      ports: [
        { name: '/dev/ttyS0', detail: 'Unknown', saved: false },
        { name: '/dev/ttyUSB0', detail: 'USB (VID:067b PID:2303 USB-Serial Controller) · last used', saved: true },
        { name: 'COM7', detail: 'Serial', saved: false },
      ],
      buttons: ['Cancel', 'Rescan'],
      empty: null,
      focused: '/dev/ttyUSB0',
    });
    if (process.env.TOVRIK_SCREENSHOTS) await page.screenshot({ path: `${process.env.TOVRIK_SCREENSHOTS}/gps-picker.png` });
    await page.click('[data-port="COM7"]');
    assert.equal(await page.evaluate(() => window.pick), 'COM7');
    assert.equal(await page.$('.tovrik-gps-picker'), null);
    assert.deepEqual(await page.evaluate(() => window.__hostCalls), []);  // ports were given
    assert.deepEqual(errors, []);
  });

  test('a custom title; without savedPort the stored port is the one marked', async () => {
    await page.evaluate((ports) => {
      localStorage.setItem('tovrik_gps_port', 'COM7');
      window.pick = gps.pickSerialPort({ ports, title: 'GPS for truck 12' });
    }, PORTS);
    await page.waitForSelector('.tovrik-gps-picker');
    const content = await pickerContent(page);
    assert.equal(content.title, 'GPS for truck 12');
    assert.deepEqual(content.ports.map((p) => p.saved), [false, false, true]);
    assert.equal(content.ports[2].detail, 'Serial · last used');
    await page.click('[data-port="/dev/ttyS0"]');
    assert.equal(await page.evaluate(() => window.pick), '/dev/ttyS0');
  });

  for (const [how, act] of [
    ['×', (p) => p.click('.tovrik-gps-picker__close')],
    ['Cancel', (p) => p.click('.tovrik-gps-picker__cancel')],
    ['the backdrop', (p) => p.mouse.click(5, 5)],
    ['Escape', (p) => p.keyboard.press('Escape')],
  ]) {
    test(`${how} resolves with null and removes the picker`, async () => {
      await page.evaluate((ports) => { window.pick = gps.pickSerialPort({ ports, savedPort: null }); }, PORTS);
      await page.waitForSelector('.tovrik-gps-picker');
      await act(page);
      assert.equal(await page.evaluate(() => window.pick), null);
      assert.equal(await page.$('.tovrik-gps-picker'), null);
    });
  }

  test('a click on the card itself keeps the picker open', async () => {
    await page.evaluate((ports) => { window.pick = gps.pickSerialPort({ ports }); }, PORTS);
    await page.waitForSelector('.tovrik-gps-picker');
    await page.click('.tovrik-gps-picker__help');
    assert.notEqual(await page.$('.tovrik-gps-picker'), null);
    await page.click('.tovrik-gps-picker__cancel');
    assert.equal(await page.evaluate(() => window.pick), null);
  });

  test('Rescan lists the ports again and redraws the list in place', async () => {
    await page.evaluate((ports) => {
      window.__hostAnswers.list_serial_ports = { value: [{ name: '/dev/ttyACM0', port_type: 'USB (VID:1546 PID:01a7 u-blox 7)' }, { name: '/dev/ttyS0', port_type: 'PCI' }] };
      window.pick = gps.pickSerialPort({ ports, savedPort: '/dev/ttyS0' });
    }, PORTS);
    await page.waitForSelector('.tovrik-gps-picker');
    const overlay = await page.$('.tovrik-gps-picker');
    await page.click('.tovrik-gps-picker__rescan');
    await page.waitForFunction(() => document.querySelectorAll('.tovrik-gps-picker__port').length === 2);
    const content = await pickerContent(page);
    assert.deepEqual(content.ports, [
      { name: '/dev/ttyACM0', detail: 'USB (VID:1546 PID:01a7 u-blox 7)', saved: false },
      { name: '/dev/ttyS0', detail: 'PCI · last used', saved: true },
    ]);
    assert.equal(await overlay.evaluate((el) => el.isConnected), true);  // the same picker
    assert.equal(await page.$$eval('.tovrik-gps-picker', (els) => els.length), 1);
    // Nothing listed any more: the list says so.
    await page.evaluate(() => { window.__hostAnswers.list_serial_ports = { value: [] }; });
    await page.click('.tovrik-gps-picker__rescan');
    await page.waitForSelector('.tovrik-gps-picker__empty');
    assert.equal((await pickerContent(page)).empty, 'No serial ports detected.');
    assert.deepEqual(await page.evaluate(() => window.__hostCalls.map((c) => c.cmd)), ['list_serial_ports', 'list_serial_ports']);
    await page.click('.tovrik-gps-picker__close');
    assert.equal(await page.evaluate(() => window.pick), null);
  });

  test('port names are shown as text, and the styles are injected once', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    for (let i = 0; i < 2; i++) {
      await page.evaluate((name) => { window.pick = gps.pickSerialPort({ ports: [{ name, port_type: '<b>t</b>' }, 'COM1'] }); }, evil);
      await page.waitForSelector('.tovrik-gps-picker');
      const content = await pickerContent(page);
      assert.equal(content.ports[0].name, evil);
      assert.equal(content.ports[0].detail, '<b>t</b>');
      await page.click('.tovrik-gps-picker__port >> nth=0');
      assert.equal(await page.evaluate(() => window.pick), evil);
    }
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.equal(await page.$$eval('#tovrik-gps-picker-style', (els) => els.length), 1);
  });

  test('one listed port is taken without showing anything; pickSerialPort lists when not given ports', async () => {
    await page.evaluate(() => { window.__hostAnswers.list_serial_ports = { value: [{ name: 'COM3', port_type: '' }] }; });
    assert.equal(await page.evaluate(() => gps.pickSerialPort()), 'COM3');
    assert.equal(await page.$('.tovrik-gps-picker'), null);
    await page.evaluate(() => { window.__hostAnswers.list_serial_ports = { value: [] }; });
    assert.equal(await page.evaluate(() => gps.pickSerialPort()), null);
  });
});

describe('connectGpsInteractive with the picker', () => {
  let context;
  let page;
  beforeEach(async () => {
    await context?.close();
    ({ context, page } = await openGpsPage({ host: true }));
    await page.evaluate((ports) => {
      window.__hostAnswers.list_serial_ports = { value: ports };
      window.__hostAnswers.connect_serial_gps = { value: null };
    }, PORTS);
  });
  after(async () => { await context?.close(); });

  test('asks when the saved port is not listed and connects at 9600 to the chosen one', async () => {
    await page.evaluate(() => {
      localStorage.setItem('tovrik_gps_port', 'COM99');
      localStorage.setItem('tovrik_gps_baud', '4800');
      window.result = gps.connectGpsInteractive({ title: 'Connect GPS' });
    });
    await page.waitForSelector('.tovrik-gps-picker');
    assert.equal((await pickerContent(page)).title, 'Connect GPS');
    await page.click('[data-port="/dev/ttyUSB0"]');
    assert.equal(await page.evaluate(() => window.result), '/dev/ttyUSB0');
    assert.deepEqual(await page.evaluate(() => window.__hostCalls), [
      { cmd: 'list_serial_ports', args: {} },
      { cmd: 'connect_serial_gps', args: { portName: '/dev/ttyUSB0', baudRate: 9600 } },
    ]);
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tovrik_gps_port'), localStorage.getItem('tovrik_gps_baud')]),
      ['/dev/ttyUSB0', '9600']);
  });

  test('a cancelled picker gives null and connects nothing', async () => {
    await page.evaluate(() => { window.result = gps.connectGpsInteractive(); });
    await page.waitForSelector('.tovrik-gps-picker');
    assert.equal((await pickerContent(page)).title, 'Choose GPS port');
    await page.click('.tovrik-gps-picker__cancel');
    assert.equal(await page.evaluate(() => window.result), null);
    assert.deepEqual(await page.evaluate(() => window.__hostCalls.map((c) => c.cmd)), ['list_serial_ports']);
  });

  test('the saved port, when listed, is connected without asking; a host failure is passed on', async () => {
    await page.evaluate(() => localStorage.setItem('tovrik_gps_port', 'COM7'));
    assert.equal(await page.evaluate(() => gps.connectGpsInteractive()), 'COM7');
    assert.equal(await page.$('.tovrik-gps-picker'), null);
    await page.evaluate(() => { window.__hostAnswers.connect_serial_gps = { error: 'Already connected' }; });
    const err = await page.evaluate(async () => { try { await gps.connectGpsInteractive(); return 'resolved'; } catch (e) { return e; } });
    assert.equal(err, 'Already connected');
  });
});
