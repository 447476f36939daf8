// The only page module that touches the desktop host bridge. Outside the host every export is
// inert: isDesktopHost() is false and invoke() rejects without doing anything.

const listeners = new Map(); // event name -> Set of handlers
const channels = new Map(); // channel id -> Channel
let nextChannelId = 1;

// The host keeps its message handler out of reach of the page's own script world, where every
// frame of the page could post to it. A relay of the host's, in top pages of our origin only,
// takes calls the page posts to its own window and posts the answers back the same way; a
// frame's message comes from the frame's window and is ignored by both sides.
const CALL = 'tovrik-bridge-call';
const REPLY = 'tovrik-bridge-reply';
const pendingCalls = new Map(); // call id -> { resolve, reject }
let nextCallId = 1;
let listening = false;

function listenForReplies() {
  if (listening) return;
  listening = true;
  globalThis.addEventListener('message', (event) => {
    if (event.source !== globalThis || event.origin !== globalThis.location.origin) return;
    const reply = event.data?.[REPLY];
    const call = pendingCalls.get(reply?.id);
    if (!call) return;
    pendingCalls.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.error);
  });
}

export function isDesktopHost() {
  return Boolean(globalThis.__TOVRIK_HOST__);
}

// Calls a host command with named arguments. Resolves with the command's JSON result; rejects
// with the host's plain error text.
export async function invoke(command, args = {}) {
  if (!isDesktopHost()) throw 'The desktop host is not available';
  listenForReplies();
  const id = nextCallId++;
  const reply = await new Promise((resolve, reject) => {
    pendingCalls.set(id, { resolve, reject });
    globalThis.postMessage({ [CALL]: { id, cmd: String(command), args: JSON.stringify(args ?? {}) } }, globalThis.location.origin);
  });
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
