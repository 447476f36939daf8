// Driver-app helpers for page tests: keys beyond F12 (the cab keypad sends F13 to F15, which
// Playwright's keyboard does not know) as trusted key events, and the popup slot's state.

const VIRTUAL_KEY = { F13: 124, F14: 125, F15: 126 };

export async function pressKey(page, key) {
  const cdp = await page.context().newCDPSession(page);
  const code = VIRTUAL_KEY[key] ?? 0;
  for (const type of ['rawKeyDown', 'keyUp']) {
    await cdp.send('Input.dispatchKeyEvent', { type, key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code });
  }
  await cdp.detach();
}

export function popupState(page) {
  return page.evaluate(() => {
    const popup = document.getElementById('arrival-popup');
    return popup ? { purpose: popup.dataset.purpose, stopId: popup.dataset.stopId ?? null } : null;
  });
}
