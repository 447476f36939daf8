// The real desktop host under Xvfb: device files through the bridge, argument checks, the
// window showing its page, single instance, runtime config, origin check and restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freePort, startDesktopHost } from './lib/desktop-host.mjs';

describe('device files through shared/host.js', () => {
  let h;
  before(async () => { h = await startDesktopHost(); });
  after(async () => { await h?.stop(); });

  test('the page runs in the desktop host, and the host logs to its data folder', async () => {
    assert.equal(await h.evaluate('return host.isDesktopHost()'), true);
    assert.equal(await h.evaluate('return window.__TOVRIK_HOST__.version'), '4.184.0');
    assert.match(fs.readFileSync(path.join(h.appDataDir, 'logs', 'tovrik.log'), 'utf8'), /\[info\] Tovrik 4\.184\.0 starting/);
  });

  test('team session: write, read back byte for byte, owner-only file, clear', async () => {
    const text = '{"session":{"teamId":"t1","teamName":"Nord — Ost"},"verifier":"x"}';
    assert.equal(await h.evaluate(`return await host.invoke('read_team_session')`), null);
    assert.equal(await h.evaluate(`return await host.invoke('write_team_session', { json: ${JSON.stringify(text)} })`), null);
    assert.equal(await h.evaluate(`return await host.invoke('read_team_session')`), text);
    const file = path.join(h.appDataDir, 'team-session.json');
    assert.equal(fs.readFileSync(file, 'utf8'), text);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    await h.evaluate(`return await host.invoke('clear_team_session')`);
    assert.equal(fs.existsSync(file), false);
    assert.equal(await h.evaluate(`return await host.invoke('clear_team_session')`), null);
  });

  test('launcher cache round trip and a non-UTF-8 file reading as null', async () => {
    await h.evaluate(`return await host.invoke('write_launcher_cache', { json: '{"drivers":[]}' })`);
    assert.equal(await h.evaluate(`return await host.invoke('read_launcher_cache')`), '{"drivers":[]}');
    fs.writeFileSync(path.join(h.appDataDir, 'launcher-cache.json'), Buffer.from([0x7b, 0xff, 0x7d]));
    assert.equal(await h.evaluate(`return await host.invoke('read_launcher_cache')`), null);
  });

  test('location buffer: line feeds added only where missing', async () => {
    assert.equal(await h.evaluate(`return await host.invoke('read_location_buffer')`), '');
    for (const line of ['{"a":1}', '{"b":2}\n', '', '{"c":3}\n{"d":4}']) {
      await h.evaluate(`return await host.invoke('append_location_buffer', { jsonLine: ${JSON.stringify(line)} })`);
    }
    const expected = '{"a":1}\n{"b":2}\n\n{"c":3}\n{"d":4}\n';
    assert.equal(await h.evaluate(`return await host.invoke('read_location_buffer')`), expected);
    assert.equal(fs.readFileSync(path.join(h.appDataDir, 'location-buffer.ndjson'), 'utf8'), expected);
    await h.evaluate(`return await host.invoke('clear_location_buffer')`);
    assert.equal(await h.evaluate(`return await host.invoke('read_location_buffer')`), '');
  });

  test('bad arguments reject before the command runs, naming command and key', async () => {
    const cases = [
      ['connect_serial_gps', { portName: '/dev/null', baudRate: 9600.5 }, /connect_serial_gps.*baudRate/],
      ['connect_serial_gps', { portName: '/dev/null', baudRate: -1 }, /connect_serial_gps.*baudRate/],
      ['connect_serial_gps', { baudRate: 9600 }, /connect_serial_gps.*portName/],
      ['has_routing_graph', { routeNumber: 2147483648 }, /has_routing_graph.*routeNumber/],
      ['write_team_session', { json: 5 }, /write_team_session.*json/],
      ['compute_local_route', { routeNumber: 1, fromLat: 1, fromLon: 2, toLat: 3 }, /compute_local_route.*toLon/],
    ];
    for (const [cmd, args, pattern] of cases) {
      const err = await h.evaluate(`try { await host.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}); return 'resolved'; } catch (e) { return e; }`);
      assert.match(err, pattern, `${cmd} ${JSON.stringify(args)}`);
    }
    assert.equal(await h.evaluate(`return await host.invoke('is_serial_gps_active')`), false);
    const unknown = await h.evaluate(`try { await host.invoke('rm_rf'); } catch (e) { return e; }`);
    assert.match(unknown, /unknown command rm_rf/);
  });

  test('the updater answers that updates are not configured', async () => {
    const err = await h.evaluate(`try { await host.invoke('plugin:updater|check', { headers: [] }); } catch (e) { return e; }`);
    assert.match(err, /not configured/);
  });
});

describe('host process', () => {
  test('an unusable data directory gives the mkdir text with the quoted path', async () => {
    const h = await startDesktopHost();
    try {
      // The data home becomes a file: the app folder below it cannot be created.
      fs.rmSync(h.appDataDir, { recursive: true, force: true });
      fs.rmSync(h.dataHome, { recursive: true, force: true });
      fs.writeFileSync(h.dataHome, 'not a folder');
      const err = await h.evaluate(`try { await host.invoke('write_team_session', { json: '{}' }); } catch (e) { return e; }`);
      assert.equal(err, `mkdir ${JSON.stringify(h.appDataDir)}: Not a directory (os error 20)`);
      assert.equal(await h.evaluate(`return await host.invoke('read_team_session')`), null);
    } finally {
      await h.stop();
    }
  });

  test('the data folder, its folders and every file in them are owner-only, also when an older version left them open', async () => {
    const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrik-e2e-modes-'));
    const appDir = path.join(dataHome, 'app.tovrik.desktop');
    fs.mkdirSync(path.join(appDir, 'logs'), { recursive: true, mode: 0o755 });
    fs.chmodSync(appDir, 0o755);
    fs.writeFileSync(path.join(appDir, 'logs', 'tovrik.log'), '', { mode: 0o644 });
    fs.writeFileSync(path.join(appDir, 'launcher-cache.json'), '{}', { mode: 0o644 });
    const h = await startDesktopHost({ dataHome });
    try {
      await h.evaluate(`await host.invoke('write_team_session', { json: '{}' });
        await host.invoke('write_launcher_cache', { json: '{}' });
        await host.invoke('append_location_buffer', { jsonLine: '{}' });
        localStorage.setItem('tovrik_probe', 'x');`);
      const modes = {};
      for (const name of ['.', 'logs', 'webview', 'webview-cache', 'logs/tovrik.log', 'team-session.json',
        'launcher-cache.json', 'location-buffer.ndjson']) {
        modes[name] = (fs.statSync(path.join(appDir, name)).mode & 0o777).toString(8);
      }
      assert.deepEqual(modes, {
        '.': '700', logs: '700', webview: '700', 'webview-cache': '700', 'logs/tovrik.log': '600',
        'team-session.json': '600', 'launcher-cache.json': '600', 'location-buffer.ndjson': '600',
      });
    } finally {
      await h.stop();
      fs.rmSync(dataHome, { recursive: true, force: true });
    }
  });

  test('frames inside our page, of any origin, reach no part of the bridge', async () => {
    const h = await startDesktopHost();
    try {
      // Each frame looks for the handler, calls it if it can, posts a call to the top page's relay
      // as the page itself would, and reports to the page.
      const probe = (name) => `<script>(async () => {
        const out = [];
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tovrik;
        out.push(handler ? 'handler' : 'no handler');
        if (handler) {
          try { await handler.postMessage({ cmd: 'write_launcher_cache', args: '{"json":"from a frame"}' }); out.push('answered'); }
          catch (e) { out.push('rejected'); }
        }
        let reply = null;
        addEventListener('message', (e) => { if (e.data && e.data['tovrik-bridge-reply']) reply = e.data; });
        top.postMessage({ 'tovrik-bridge-call': { id: 1, cmd: 'write_launcher_cache', args: '{"json":"from a frame"}' } }, '*');
        await new Promise((r) => setTimeout(r, 700));
        out.push(reply ? 'relayed' : 'not relayed', window.__TOVRIK_HOST__ ? 'marked' : 'unmarked');
        parent.postMessage({ frame: ${JSON.stringify(name)}, result: out.join(', ') }, '*');
      })();</script>`;
      h.routes.set('/frame.html', (req, res) => {
        res.setHeader('content-type', 'text/html');
        res.end(probe('another loopback port'));
      });
      await h.evaluate(`await host.invoke('write_launcher_cache', { json: 'the page' }); return null;`);
      const results = await h.evaluate(`
        const results = {};
        addEventListener('message', (e) => { if (e.data && e.data.frame) results[e.data.frame] = e.data.result; });
        const add = (attrs) => { const f = document.createElement('iframe'); Object.assign(f, attrs); document.body.append(f); };
        add({ src: 'data:text/html,' + encodeURIComponent(${JSON.stringify(probe('data:'))}) });
        add({ sandbox: 'allow-scripts', srcdoc: ${JSON.stringify(probe('sandboxed srcdoc'))} });
        add({ srcdoc: ${JSON.stringify(probe('same-origin srcdoc'))} });
        add({ src: ${JSON.stringify(`${h.controlUrl}/frame.html`)} });
        for (let i = 0; i < 100 && Object.keys(results).length < 4; i++) await new Promise((r) => setTimeout(r, 100));
        return results;`);
      const refused = 'no handler, not relayed, unmarked';
      assert.deepEqual(results, {
        'data:': refused, 'sandboxed srcdoc': refused, 'same-origin srcdoc': refused, 'another loopback port': refused,
      });
      assert.equal(await h.evaluate(`return await host.invoke('read_launcher_cache')`), 'the page');
    } finally {
      await h.stop();
    }
  });

  test('the window shows its page on screen', async () => {
    const h = await startDesktopHost(); // the test page fills the window with rgb(12, 200, 90)
    try {
      await new Promise((r) => setTimeout(r, 1500)); // a fresh Xvfb window needs a moment to show
      const shot = await h.screenshot(path.join(h.root, 'window.png'));
      assert.deepEqual(await h.pixelAt(shot, 640, 400), [12, 200, 90]);
    } finally {
      await h.stop();
    }
  });

  test('the built-in pages are served and the launcher page is the first one loaded', async () => {
    const h = await startDesktopHost({ embedded: true });
    try {
      await h.waitForLog(/first page loaded after \d+ ms: http:\/\/127\.0\.0\.1:\d+\/index\.html/);
      const res = await fetch(`${h.origin}/shared/host.js`);
      assert.equal(res.status, 200);
      assert.match(res.headers.get('content-type'), /^text\/javascript/);
      assert.equal(await res.text(), fs.readFileSync(new URL('../../web/shared/host.js', import.meta.url), 'utf8'));
      assert.equal((await fetch(`${h.origin}/shared/../../etc/passwd`)).status, 404);
      assert.equal((await fetch(`${h.origin}/no-such-page.html`)).status, 404);
    } finally {
      await h.stop();
    }
  });

  test('a second copy on the same port fails to start and says so', async () => {
    const port = await freePort();
    const first = await startDesktopHost({ port });
    try {
      const second = await startDesktopHost({ port, embedded: true });
      const [code] = await second.exited;
      assert.equal(code, 1);
      assert.match(second.log(), /already running or its port is taken/);
      await second.stop();
      assert.equal(await first.evaluate('return 1 + 1'), 2);
    } finally {
      await first.stop();
    }
  });

  test('runtime config comes from the settings file and the environment', async () => {
    const root = fs.mkdtempSync(path.join((await import('node:os')).tmpdir(), 'tovrik-cfg-'));
    const cfgDir = path.join(root, 'app.tovrik.desktop');
    fs.mkdirSync(cfgDir, { recursive: true });
    fs.writeFileSync(path.join(cfgDir, 'settings.json'), JSON.stringify({ osrm_url: 'http://osrm.test', supabase_anon_key: 'anon-1' }));
    const h = await startDesktopHost({ configHome: root, env: { TOVRIK_SUPABASE_URL: 'http://db.test' } });
    try {
      const config = await h.evaluate(`return await (await fetch('/tovrik-config.json')).json()`);
      assert.equal(config.osrmUrl, 'http://osrm.test');
      assert.equal(config.supabaseAnonKey, 'anon-1');
      assert.equal(config.supabaseUrl, 'http://db.test');
      assert.ok(Array.isArray(config.overpassEndpoints));
    } finally {
      await h.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });

  test('pages of another origin get no bridge', async () => {
    const h = await startDesktopHost();
    try {
      let report;
      const reported = new Promise((resolve) => { report = resolve; });
      h.routes.set('/foreign.html', (req, res) => {
        res.setHeader('content-type', 'text/html');
        res.end(`<!doctype html><script>
          const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tovrik;
          const send = (v) => fetch('/foreign-result', { method: 'POST', body: String(v) });
          if (!bridge) send('no bridge');
          else bridge.postMessage({ cmd: 'read_team_session', args: '{}' }).then((v) => send('answered ' + v), (e) => send('rejected ' + e.message));
        </script>`);
      });
      h.routes.set('/foreign-result', async (req, res) => {
        let body = '';
        for await (const c of req) body += c;
        res.end();
        report(body);
      });
      await h.evaluate(`afterReply(() => { location.href = ${JSON.stringify(h.controlUrl + '/foreign.html')}; }); return null;`);
      const result = await reported;
      assert.match(result, /^(no bridge|rejected host bridge not available)$/);
      assert.doesNotMatch(h.log(), /__TOVRIK_HOST__ defined/);
    } finally {
      await h.stop();
    }
  });

  test('plugin:process|restart starts the program again', async () => {
    const h = await startDesktopHost();
    try {
      await h.evaluate(`window.marker = 42; afterReply(() => host.invoke('plugin:process|restart')); return null;`);
      await h.waitForLog(/restarting[\s\S]*Tovrik 4\.184\.0 starting/);
      await h.waitForPath(/__e2e__\/blank\.html/);
      assert.equal(await h.evaluate('return window.marker ?? null'), null);
      assert.equal(await h.evaluate('return host.isDesktopHost()'), true);
    } finally {
      await h.stop();
    }
  });
});
