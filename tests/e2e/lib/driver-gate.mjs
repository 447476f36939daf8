// The driver app's GO gate in page tests. A route not yet on the device shows SYNC; like a
// driver in the yard, the test syncs it with that button and waits for GO.

export const GATE = '#arrival-popup[data-purpose="route-start"]';

// Runs in the page (Chromium or the desktop host): resolves once GO shows, syncing first when
// the route is not ready. Gives whether a sync ran.
export async function syncThenGoInPage(gate) {
  const wait = async (test) => {
    while (!test()) await new Promise((resolve) => setTimeout(resolve, 100));
  };
  await wait(() => document.documentElement.dataset.syncStatus && document.querySelector(gate));
  const button = document.querySelector(`${gate} [data-action="sync"]`);
  button?.click();
  const synced = Boolean(button);
  await wait(() => document.querySelector(`${gate} [data-action="go"]`));
  return synced;
}

// The same through Playwright (its waits also run under an installed page clock).
export async function syncThenGo(page, { timeout } = {}) {
  await page.waitForFunction(() => document.documentElement.dataset.syncStatus, null, { timeout });
  await page.waitForSelector(GATE, { timeout });
  // The gate may turn to GO on its own (a background prefetch); the click is then a no-op.
  const synced = await page.evaluate((gate) => {
    const button = document.querySelector(`${gate} [data-action="sync"]`);
    button?.click();
    return Boolean(button);
  }, GATE);
  await page.waitForSelector(`${GATE} [data-action="go"]`, { timeout });
  return synced;
}
