// Every page answer tells the browser not to sniff types and not to let other origins frame it:
// tovrik-server's pages and the desktop host's own server, in headless Chromium, framed from a
// second loopback origin.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openPage } from './lib/browser.mjs';
import { startDesktopHost } from './lib/desktop-host.mjs';
import { serverMissing, startServer } from './lib/server.mjs';

const SECURITY_HEADERS = {
  'x-content-type-options': 'nosniff',
  'content-security-policy': "frame-ancestors 'self'",
  'x-frame-options': 'SAMEORIGIN',
};

function assertSecurityHeaders(res, what) {
  for (const [name, value] of Object.entries(SECURITY_HEADERS)) {
    assert.equal(res.headers.get(name), value, `${name} on ${what}`);
  }
}

// A page on another loopback origin that frames `target`.
async function startFramingSite(target) {
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end(`<!doctype html><title>other site</title><iframe id="f" src="${target}"></iframe>`);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// Whether the page's first frame shows `path` (a refused frame shows Chromium's error page).
async function frameShows(page, path) {
  await page.waitForTimeout(300);
  const frame = page.frames().find((f) => f !== page.mainFrame());
  if (!frame) return false;
  try {
    return await frame.evaluate((p) => location.pathname === p && document.body !== null, path);
  } catch {
    return false;
  }
}

async function checkFraming(browser, origin) {
  const site = await startFramingSite(`${origin}/login/`);
  const { context, page } = await openPage(browser, site.url);
  try {
    assert.equal(await frameShows(page, '/login/'), false, 'framed by another origin');
    await page.goto(`${origin}/login/`);
    await page.evaluate(() => {
      const f = document.createElement('iframe');
      f.src = '/login/';
      document.body.append(f);
      return new Promise((resolve) => { f.onload = resolve; });
    });
    assert.equal(await frameShows(page, '/login/'), true, 'framed by its own origin');
  } finally {
    await context.close();
    await site.close();
  }
}

const PATHS = ['/', '/login/', '/admin/', '/shared/host.js', '/shared/theme-vars.css', '/no-such-page.html'];

describe('page headers', () => {
  let browser;
  before(async () => { browser = await launchChromium(); });
  after(async () => { await browser?.close(); });

  describe('tovrik-server', { skip: serverMissing() }, () => {
    let server;
    before(async () => { server = await startServer(); });
    after(async () => { await server?.stop(); });

    test('pages, scripts, styles and missing files carry nosniff and frame-ancestors', async () => {
      for (const path of PATHS) assertSecurityHeaders(await fetch(server.origin + path), path);
    });

    test('another origin cannot frame the login page; the same origin can', () => checkFraming(browser, server.origin));
  });

  describe('the desktop host', () => {
    let h;
    before(async () => { h = await startDesktopHost(); });
    after(async () => { await h?.stop(); });

    test('pages, scripts, styles, missing files and the runtime config carry nosniff and frame-ancestors', async () => {
      for (const path of [...PATHS, '/tovrik-config.json']) assertSecurityHeaders(await fetch(h.origin + path), path);
    });

    test('another origin cannot frame the login page; the same origin can', () => checkFraming(browser, h.origin));
  });
});
