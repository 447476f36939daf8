// The desktop host's bridge as web/shared/host.js meets it: the host marker, and a relay that
// takes the calls the page posts to its own window and posts the answers back the same way.
// `answer(cmd, argsText)` gives the reply text (JSON) or throws the host's error text. host.js
// adds its message listener once for the life of the module, so the listeners outlive an
// installation and calls always ask the bridge installed last.
let current = null;
const listeners = new Set();

export function installFakeHostBridge(answer, marker = { version: 'test', product: 'Tovrik' }) {
  current = answer;
  const ownLocation = globalThis.location === undefined;
  globalThis.__TOVRIK_HOST__ = marker;
  if (ownLocation) globalThis.location = { origin: 'http://127.0.0.1:47318' };
  globalThis.addEventListener = (type, fn) => { if (type === 'message') listeners.add(fn); };
  globalThis.removeEventListener = (type, fn) => { listeners.delete(fn); };
  const deliver = (data) => {
    for (const fn of [...listeners]) fn({ source: globalThis, origin: globalThis.location.origin, data });
  };
  globalThis.postMessage = (data) => {
    const call = data?.['tovrik-bridge-call'];
    if (!call) return;
    Promise.resolve()
      .then(() => {
        if (!current) throw 'The desktop host is not available';
        return current(call.cmd, call.args);
      })
      .then(
        (value) => deliver({ 'tovrik-bridge-reply': { id: call.id, ok: true, value: value ?? null } }),
        (err) => deliver({ 'tovrik-bridge-reply': { id: call.id, ok: false, error: typeof err === 'string' ? err : String(err?.message ?? err) } }),
      );
  };
  return () => {
    current = null;
    delete globalThis.__TOVRIK_HOST__;
    delete globalThis.addEventListener;
    delete globalThis.removeEventListener;
    delete globalThis.postMessage;
    if (ownLocation) delete globalThis.location;
  };
}
