// The desktop host's bridge as web/shared/host.js meets it: the host marker, and a relay that
// answers the page's own connect message with a port. `answer(cmd, argsText)` gives the reply
// text (JSON) or throws the host's error text. host.js keeps its port for the life of the
// module, so the port always asks the bridge installed last.
let current = null;

const port = {
  onmessage: null,
  postMessage({ id, cmd, args }) {
    Promise.resolve()
      .then(() => {
        if (!current) throw 'The desktop host is not available';
        return current(cmd, args);
      })
      .then(
        (value) => this.onmessage?.({ data: { id, ok: true, value: value ?? null } }),
        (err) => this.onmessage?.({ data: { id, ok: false, error: typeof err === 'string' ? err : String(err?.message ?? err) } }),
      );
  },
};

export function installFakeHostBridge(answer, marker = { version: 'test', product: 'Tovrik' }) {
  current = answer;
  const listeners = new Set();
  const ownLocation = globalThis.location === undefined;
  globalThis.__TOVRIK_HOST__ = marker;
  if (ownLocation) globalThis.location = { origin: 'http://127.0.0.1:47318' };
  globalThis.addEventListener = (type, fn) => { if (type === 'message') listeners.add(fn); };
  globalThis.removeEventListener = (type, fn) => { listeners.delete(fn); };
  globalThis.postMessage = (data) => {
    if (data !== 'tovrik-bridge-connect') return;
    queueMicrotask(() => {
      for (const fn of [...listeners]) fn({ source: globalThis, data: 'tovrik-bridge-port', ports: [port] });
    });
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
