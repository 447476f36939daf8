// _flushOrQueue: the one way run data (sessions, fixes, pickups) leaves the page. A row is written
// at once when the device is online, else (or when the write fails or hangs) it joins the outbox
// and the drain sends it later. It never throws and never tells the driver; a row is never
// dropped. Replays are idempotent (upsert on the device-made id), so a write whose answer was
// lost may safely be queued too.

import { drainOutbox, writeRunRows } from '../../../../shared/drain-outbox.js';
import { createLocationBuffer } from '../../../../shared/location-buffer.js';
import { invoke, isDesktopHost } from '../../../../shared/host.js';
import { deleteOutboxItems, enqueueOutbox, getOutboxItems } from '../offline-store.js';
import { emit, page } from '../page/state.js';

const WRITE_TIMEOUT_MS = 15000;
const FIRST_DRAIN_MS = 4000;
const DRAIN_EVERY_MS = 20000;

export const outboxState = { lastDrainAt: null, lastFlushed: 0, lastError: null, memoryQueue: [] };

// In the desktop host a queued fix is also kept in the host's location buffer, a device file
// that outlives the web view's storage (a wiped profile, a reinstall). Its drain upserts on the
// rows' ids, so a fix that also left through the outbox is stored once.
const locationBuffer = createLocationBuffer({ invoke, isAvailable: isDesktopHost, isOffline: () => navigator.onLine === false });

export function drainLocationBuffer() {
  return page.client ? locationBuffer.drain(page.client) : Promise.resolve(0);
}

async function writeNow(table, row) {
  if (!page.client || navigator.onLine === false) return false;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), WRITE_TIMEOUT_MS);
  try {
    const { error } = await writeRunRows(page.client, table, [row], { signal: abort.signal });
    if (error) console.warn(`[driver] ${table} write failed, queued:`, error.message ?? error);
    return !error;
  } catch (err) {
    console.warn(`[driver] ${table} write failed, queued:`, err?.message ?? err);
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// Rows that could not even be queued (store blocked) wait in memory and are queued again at
// the next drain rather than lost.
async function queue(table, row) {
  try {
    await enqueueOutbox(table, row);
  } catch (err) {
    console.error(`[driver] ${table} row could not be queued, kept in memory:`, err?.message ?? err);
    outboxState.memoryQueue.push({ table, row });
  }
}

// Rows already waiting go first: a live write must not overtake its table's queue.
let queuedTables = new Set();

async function flushOrQueueNow(table, row) {
  if (!queuedTables.has(table) && (await writeNow(table, row))) return;
  queuedTables.add(table);
  await Promise.all([queue(table, row), table === 'map_truck_locations' ? locationBuffer.append(row) : null]);
}

// One write at a time per table, in call order: two writes of the same session row on separate
// connections could otherwise land in either order, and an older copy overwrite the closed run.
const tableTails = new Map();

export function _flushOrQueue(table, row) {
  const run = (tableTails.get(table) ?? Promise.resolve()).then(() => flushOrQueueNow(table, row));
  const tail = run.catch(() => {});
  tableTails.set(table, tail);
  void tail.then(() => {
    if (tableTails.get(table) === tail) tableTails.delete(table);
  });
  return run;
}

let draining = null;

// One drain at a time; a call while one runs joins it.
export function drainNow() {
  if (draining) return draining;
  draining = (async () => {
    if (!page.client || navigator.onLine === false) return;
    const held = outboxState.memoryQueue.splice(0);
    for (const item of held) await queue(item.table, item.row);
    try {
      const result = await drainOutbox({ supabase: page.client, getOutboxItems, deleteOutboxItems });
      outboxState.lastFlushed = result.flushed;
      outboxState.lastError = null;
      if (result.remaining === 0) queuedTables = new Set();
      else queuedTables = new Set((await getOutboxItems()).map((item) => item.table));
    } catch (err) {
      outboxState.lastError = err?.message ?? String(err);
      console.warn('[driver] outbox drain failed:', outboxState.lastError);
    } finally {
      outboxState.lastDrainAt = Date.now();
    }
  })().finally(() => {
    draining = null;
  });
  return draining;
}

// Both stores of waiting rows, side by side.
function drainAll() {
  return Promise.all([drainNow(), drainLocationBuffer()]);
}

// Shortly after start, then every 20 s (the online event is unreliable, and a server that was
// down comes back without one), and whenever the network comes back.
export async function startDrainSchedule() {
  try {
    for (const item of await getOutboxItems()) queuedTables.add(item.table);
  } catch (err) {
    console.warn('[driver] outbox unreadable at start:', err?.message ?? err);
  }
  setTimeout(() => void drainAll(), FIRST_DRAIN_MS);
  setInterval(() => void drainAll(), DRAIN_EVERY_MS);
  // Once both drains settled after a reconnection the position is sent at once ('reconnected').
  window.addEventListener('online', () => void drainAll().finally(() => emit('reconnected')));
}
