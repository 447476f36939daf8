// _flushOrQueue: the one way run data (sessions, fixes, pickups) leaves the page. A row is written
// at once when the device is online, else (or when the write fails or hangs) it joins the outbox
// and the drain sends it later. It never throws and never tells the driver; a row is never
// dropped. Replays are idempotent (upsert on the device-made id), so a write whose answer was
// lost may safely be queued too.

import { drainOutbox, writeRunRows } from '../../../../shared/drain-outbox.js';
import { deleteOutboxItems, enqueueOutbox, getOutboxItems } from '../offline-store.js';
import { page } from '../page/state.js';

const WRITE_TIMEOUT_MS = 15000;
const FIRST_DRAIN_MS = 4000;
const DRAIN_EVERY_MS = 20000;

export const outboxState = { lastDrainAt: null, lastFlushed: 0, lastError: null, memoryQueue: [] };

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

export async function _flushOrQueue(table, row) {
  if (!queuedTables.has(table) && (await writeNow(table, row))) return;
  queuedTables.add(table);
  await queue(table, row);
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

// Shortly after start, then every 20 s, and whenever the network comes back.
export async function startDrainSchedule() {
  try {
    for (const item of await getOutboxItems()) queuedTables.add(item.table);
  } catch (err) {
    console.warn('[driver] outbox unreadable at start:', err?.message ?? err);
  }
  setTimeout(() => void drainNow(), FIRST_DRAIN_MS);
  setInterval(() => void drainNow(), DRAIN_EVERY_MS);
  window.addEventListener('online', () => void drainNow());
}
