// The only page module that touches the desktop host bridge. Outside the host every export is
// inert: isDesktopHost() is false and invoke() rejects without doing anything.

const listeners = new Map(); // event name -> Set of handlers
const channels = new Map(); // channel id -> Channel
let nextChannelId = 1;

function bridge() {
  return globalThis.webkit?.messageHandlers?.tovrik ?? null;
}

export function isDesktopHost() {
  return Boolean(globalThis.__TOVRIK_HOST__) && bridge() !== null;
}

// Calls a host command with named arguments. Resolves with the command's JSON result; rejects
// with the host's plain error text.
export async function invoke(command, args = {}) {
  const handler = bridge();
  if (!isDesktopHost() || !handler) throw 'The desktop host is not available';
  let reply;
  try {
    reply = await handler.postMessage({ cmd: String(command), args: JSON.stringify(args ?? {}) });
  } catch (err) {
    throw typeof err === 'string' ? err : String(err?.message ?? err);
  }
  return reply === undefined || reply === null ? null : JSON.parse(reply);
}

// Subscribes to a host event. Resolves with a function that ends the subscription.
export async function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  const entry = (payload) => handler({ event, payload });
  listeners.get(event).add(entry);
  return () => listeners.get(event)?.delete(entry);
}

// A one-way message channel from the host to this page (download progress of updates).
export class Channel {
  constructor(onmessage) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? (() => {});
    channels.set(this.id, this);
  }

  close() {
    channels.delete(this.id);
  }

  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}

// The host calls these through script evaluation.
if (typeof window !== 'undefined' && isDesktopHost()) {
  window.__tovrikHostEvent = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`listener for ${event} failed`, err);
      }
    }
  };
  window.__tovrikHostChannel = (id, message) => {
    channels.get(id)?.onmessage(message);
  };
}
