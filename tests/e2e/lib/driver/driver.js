// Test driver injected into every page of the test copy of web/: runs code sent by the harness.
import * as host from '/shared/host.js';

const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;

// Work a test wants done only once its answer has reached the harness, such as leaving the
// page: `afterReply(() => { location.href = '/login/'; })`. Leaving earlier would cancel the
// answer in flight.
let pendingAfterReply = [];
window.afterReply = (fn) => { pendingAfterReply.push(fn); };

async function loop() {
  const { url } = await (await fetch('/__e2e__/control.json')).json();
  for (;;) {
    let cmd;
    try {
      const res = await fetch(`${url}/poll`);
      if (res.status !== 200) continue;
      cmd = await res.json();
    } catch {
      await new Promise((r) => setTimeout(r, 200));
      continue;
    }
    let reply;
    try {
      const value = await new AsyncFunction('host', cmd.body)(host);
      reply = { id: cmd.id, ok: true, value: value === undefined ? null : value };
    } catch (err) {
      reply = { id: cmd.id, ok: false, error: typeof err === 'string' ? err : String(err?.message ?? err) };
    }
    await fetch(`${url}/result`, { method: 'POST', body: JSON.stringify(reply) });
    const after = pendingAfterReply;
    pendingAfterReply = [];
    for (const fn of after) fn();
  }
}

loop();
