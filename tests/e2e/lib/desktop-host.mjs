// Starts the real desktop host (build/tovrik) for end-to-end tests and drives its pages.
//
// Every HTML page of a temporary copy of web/ gets a small driver script that long-polls this
// harness for code to run, so a test can evaluate code in whatever page the window shows:
//   const h = await startDesktopHost();
//   await h.evaluate("return await host.invoke('read_team_session')");
// `host` inside evaluate is the module /shared/host.js; `afterReply(fn)` runs fn once the answer
// has been delivered (use it to leave the page). Needs DISPLAY (xvfb-run).
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const execFileP = promisify(execFile);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const hostBinary = process.env.TOVRIK_HOST_BINARY ?? path.join(repoRoot, 'build', 'tovrik');
const webDir = path.join(repoRoot, 'web');
const driverDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'driver');

// Every process below `pid` (WebKit's web and network processes below the host).
export function descendantsOf(pid) {
  const kids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) kids.push(Number(entry), ...descendantsOf(Number(entry)));
    } catch { /* already gone */ }
  }
  return kids;
}

async function waitForExit(pids, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline && pids.some((pid) => fs.existsSync(`/proc/${pid}`))) {
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function freePort() {
  const server = http.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Copies `from` into `to`: HTML files with the driver script, everything else as symlinks.
function mirrorWithDriver(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const src = path.join(from, entry.name);
    const dst = path.join(to, entry.name);
    if (entry.isDirectory()) {
      mirrorWithDriver(src, dst);
    } else if (entry.name.endsWith('.html')) {
      const html = fs.readFileSync(src, 'utf8');
      const tag = '<script type="module" src="/__e2e__/driver.js"></script>';
      fs.writeFileSync(dst, html.includes('<head>') ? html.replace('<head>', `<head>${tag}`) : tag + html);
    } else {
      fs.symlinkSync(src, dst);
    }
  }
}

// The loopback control server the page drivers poll.
function startControlServer() {
  const queue = [];
  const waiters = [];
  const pending = new Map();
  const extraRoutes = new Map();
  let nextId = 1;
  let ready;
  const firstPoll = new Promise((resolve) => { ready = resolve; });

  const server = http.createServer(async (req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', 'content-type');
    if (req.method === 'OPTIONS') return res.end();
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/poll') {
      ready();
      const cmd = queue.shift() ?? (await new Promise((resolve) => {
        const waiter = { resolve };
        waiters.push(waiter);
        setTimeout(() => {
          const i = waiters.indexOf(waiter);
          if (i >= 0) { waiters.splice(i, 1); resolve(null); }
        }, 20000);
      }));
      if (!cmd) { res.statusCode = 204; return res.end(); }
      res.setHeader('content-type', 'application/json');
      return res.end(JSON.stringify(cmd));
    }
    if (url.pathname === '/result' && req.method === 'POST') {
      let body = '';
      for await (const chunk of req) body += chunk;
      const msg = JSON.parse(body);
      pending.get(msg.id)?.(msg);
      pending.delete(msg.id);
      return res.end();
    }
    const route = extraRoutes.get(url.pathname);
    if (route) return route(req, res);
    res.statusCode = 404;
    res.end();
  });

  const send = (body, timeoutMs) => new Promise((resolve, reject) => {
    const cmd = { id: nextId++, body };
    const timer = setTimeout(() => {
      pending.delete(cmd.id);
      reject(new Error(`page did not answer within ${timeoutMs} ms: ${body.slice(0, 80)}`));
    }, timeoutMs);
    pending.set(cmd.id, (msg) => {
      clearTimeout(timer);
      if (msg.ok) resolve(msg.value); else reject(msg.error);
    });
    const waiter = waiters.shift();
    if (waiter) waiter.resolve(cmd); else queue.push(cmd);
  });

  return { server, send, firstPoll, extraRoutes };
}

export async function startDesktopHost({ env = {}, start = '/__e2e__/blank.html', embedded = false,
  dataHome, configHome, port } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrik-e2e-'));
  const assetsDir = path.join(root, 'assets');
  const control = startControlServer();
  control.server.listen(0, '127.0.0.1');
  await once(control.server, 'listening');
  const controlUrl = `http://127.0.0.1:${control.server.address().port}`;
  if (!embedded) {
    mirrorWithDriver(webDir, assetsDir);
    fs.mkdirSync(path.join(assetsDir, '__e2e__'), { recursive: true });
    for (const f of fs.readdirSync(driverDir)) {
      fs.copyFileSync(path.join(driverDir, f), path.join(assetsDir, '__e2e__', f));
    }
    fs.writeFileSync(path.join(assetsDir, '__e2e__', 'control.json'), JSON.stringify({ url: controlUrl }));
  }

  const xdgData = dataHome ?? path.join(root, 'data');
  const xdgConfig = configHome ?? path.join(root, 'config');
  fs.mkdirSync(xdgConfig, { recursive: true });
  const hostPort = port ?? (await freePort());
  const args = embedded ? [] : ['--assets', assetsDir, '--start', start];
  const child = spawn(hostBinary, args, {
    env: {
      ...process.env,
      XDG_DATA_HOME: xdgData,
      XDG_CONFIG_HOME: xdgConfig,
      TOVRIK_PORT: String(hostPort),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = once(child, 'exit');

  const h = {
    process: child,
    port: hostPort,
    origin: `http://127.0.0.1:${hostPort}`,
    root,
    dataHome: xdgData,
    configHome: xdgConfig,
    appDataDir: path.join(xdgData, 'app.tovrik.desktop'),
    controlUrl,
    routes: control.extraRoutes,
    exited,
    log: () => output,
    // Runs an async function body in the page shown; `host` is /shared/host.js.
    evaluate: (body, { timeoutMs = 30000 } = {}) => control.send(body, timeoutMs),
    async waitForLog(pattern, timeoutMs = 20000) {
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        const m = output.match(pattern);
        if (m) return m;
        if (child.exitCode !== null) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error(`log never matched ${pattern}:\n${output}`);
    },
    // Polls until the shown page's path matches.
    async waitForPath(pattern, timeoutMs = 20000) {
      const deadline = Date.now() + timeoutMs;
      let last = '';
      while (Date.now() < deadline) {
        try {
          last = await control.send('return location.pathname + location.search', 2000);
          if (pattern.test(last)) return last;
        } catch { /* page is navigating */ }
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`page path never matched ${pattern} (last ${last})`);
    },
    // A PNG of the whole X screen, written to `file`.
    async screenshot(file) {
      await execFileP('import', ['-window', 'root', file]);
      return file;
    },
    async pixelAt(file, x, y) {
      const fmt = `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`;
      const { stdout } = await execFileP('convert', [file, '-format', fmt, 'info:']);
      return stdout.trim().split(',').map(Number);
    },
    async stop({ keep = false } = {}) {
      const helpers = child.pid ? descendantsOf(child.pid) : [];
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      control.server.closeAllConnections?.();
      control.server.close();
      // WebKit's helper processes outlive the host for a moment and still write into its folder.
      await waitForExit(helpers, 5000);
      if (!keep) {
        try {
          fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
        } catch (err) {
          console.error(`left ${root} behind: ${err.message}`);
        }
      }
    },
  };

  if (!embedded) {
    const started = await Promise.race([
      control.firstPoll.then(() => true),
      exited.then(() => false),
      new Promise((r) => setTimeout(() => r(false), 30000)),
    ]);
    if (!started) {
      await h.stop({ keep: true });
      throw new Error(`desktop host did not show its page:\n${output}`);
    }
  }
  return h;
}
