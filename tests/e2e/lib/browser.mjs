// Headless Chromium for page tests (playwright-core driving the Debian chromium).
import { chromium } from 'playwright-core';

export const chromiumPath = process.env.TOVRIK_CHROMIUM ?? '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

export function launchChromium({ args = [] } = {}) {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: [...CHROMIUM_ARGS, ...args] });
}

// A fresh context (own storage) and page; page errors are collected so tests can assert none.
// `contextOptions` go to Playwright's newContext (e.g. serviceWorkers: 'block').
export async function openPage(browser, url, { waitUntil = 'load', contextOptions = {} } = {}) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (url) await page.goto(url, { waitUntil });
  return { context, page, errors };
}

// An empty page of `origin`, for running that origin's modules with nothing else on it (the
// site's own pages move on to a login or launcher). The page is answered by the browser itself.
export async function openBlankAt(browser, origin) {
  const opened = await openPage(browser, null);
  const blank = `${origin}/__blank__.html`;
  await opened.page.route(blank, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>blank</title>' }));
  await opened.page.goto(blank);
  return opened;
}
