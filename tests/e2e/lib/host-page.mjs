// Page helpers for tests that drive the desktop host's window (see desktop-host.mjs).

// Opens an address in the host window and waits for the new page's driver to answer. The old
// page is marked first, so a reload of the same address is told apart from it.
export async function openInHost(h, address, { timeoutMs = 20000 } = {}) {
  await h.evaluate(`window.__leaving = true; afterReply(() => { location.href = ${JSON.stringify(address)}; }); return null;`);
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await h.evaluate('return window.__leaving !== true', { timeoutMs: 2000 })) return;
    } catch {
      // the page is navigating
    }
    if (Date.now() > deadline) throw new Error(`${address} did not open`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Polls a page expression until it is truthy and returns its value.
export function waitInHostPage(h, expression, timeoutMs = 10000) {
  return h.evaluate(
    `const deadline = Date.now() + ${timeoutMs};
    for (;;) {
      const value = (() => ${expression})();
      if (value) return value;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + ${JSON.stringify(expression)});
      await new Promise((r) => setTimeout(r, 50));
    }`,
    { timeoutMs: timeoutMs + 5000 },
  );
}
