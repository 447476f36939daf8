// The device's offline store (IndexedDB "tovrik-offline"): synced routes, the outbox of rows
// waiting for upload, the log of every uploaded GPS fix, and the queue of stop-proof photos.
// The driver app and the admin console share it (same origin, same database).
//
// Every operation runs one transaction and resolves when it has completed (so a resolved write is
// on disk); a failed transaction rejects. Operations share one connection while they come close
// together (a page's start runs many); it closes once unused for a moment, and at once when
// another page upgrades the database.

import { getTileCacheStatus, isTileBbox, tilesReady } from '../../../shared/sync.js';

export const DB_NAME = 'tovrik-offline';
export const DB_VERSION = 4;

// Each version added one store; the upgrade creates whichever are missing, so a database of any
// older version upgrades in place.
const STORES = [
  ['routes', { keyPath: 'routeNumber' }],
  ['outbox', { keyPath: 'seq', autoIncrement: true }],
  ['gps_log', { keyPath: 'fixId' }, [['sessionId', 'sessionId', { unique: false }]]],
  ['proof_outbox', { keyPath: 'id' }, [['openKey', 'openKey', { unique: false }]]],
];

function openDb() {
  return new Promise((resolve, reject) => {
    if (typeof indexedDB === 'undefined') {
      reject(new Error('IndexedDB is not available'));
      return;
    }
    const request = indexedDB.open(DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const [name, options, indexes = []] of STORES) {
        if (db.objectStoreNames.contains(name)) continue;
        const store = db.createObjectStore(name, options);
        for (const [index, keyPath, indexOptions] of indexes) store.createIndex(index, keyPath, indexOptions);
      }
    };
    request.onsuccess = () => {
      const db = request.result;
      // A newer page upgrading the database must not wait for this one.
      db.onversionchange = () => {
        db.close();
        forget(db);
      };
      resolve(db);
    };
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('The offline store is blocked by another page'));
  });
}

const IDLE_CLOSE_MS = 3000;
let shared = null; // { db: Promise<IDBDatabase>, users, timer }

function connect() {
  if (!shared) {
    const entry = { db: openDb(), users: 0, timer: 0 };
    entry.db.catch(() => {
      if (shared === entry) shared = null;
    });
    shared = entry;
  }
  clearTimeout(shared.timer);
  shared.users += 1;
  return shared;
}

function release(entry) {
  entry.users -= 1;
  if (entry.users > 0 || shared !== entry) return;
  entry.timer = setTimeout(() => {
    if (shared !== entry || entry.users > 0) return;
    shared = null;
    entry.db.then((db) => db.close()).catch(() => {});
  }, IDLE_CLOSE_MS);
}

function forget(db) {
  const entry = shared;
  entry?.db.then((open) => {
    if (open === db && shared === entry) shared = null;
  });
}

// Opens the connection ahead of the first operation (the page's start calls it early).
export function warmOfflineStore() {
  try {
    release(connect());
  } catch {
    // no IndexedDB: each operation reports it
  }
}

// Runs `work(stores, tx)` in one transaction over the named stores and resolves with what
// `work` put into the returned box once the transaction completes.
async function transact(names, mode, work) {
  const entry = connect();
  try {
    let db = await entry.db;
    let tx;
    try {
      tx = db.transaction(names, mode);
    } catch (err) {
      // Closed under us (another page's upgrade): once more on a connection of its own.
      if (err?.name !== 'InvalidStateError') throw err;
      if (shared === entry) shared = null;
      const fresh = await openDb();
      db = fresh;
      tx = db.transaction(names, mode);
      tx.addEventListener('complete', () => fresh.close());
      tx.addEventListener('abort', () => fresh.close());
    }
    return await new Promise((resolve, reject) => {
      const box = { value: undefined };
      const stores = Object.fromEntries([names].flat().map((n) => [n, tx.objectStore(n)]));
      tx.oncomplete = () => resolve(box.value);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
      try {
        work(stores, box, tx);
      } catch (err) {
        tx.abort();
        reject(err);
      }
    });
  } finally {
    release(entry);
  }
}

const into = (box, request, map = (v) => v) => {
  request.onsuccess = () => {
    box.value = map(request.result);
  };
};

// ---- routes ---------------------------------------------------------------------------------

// What the readiness check needs of a stored route copy (null: none).
export function offlineStatusOf(item) {
  return {
    hasWaypoints: Array.isArray(item?.waypoints) && item.waypoints.length > 0,
    hasOsrm: Boolean(item?.osrmResponse),
    hasMeta: Boolean(item?.meta),
    syncedAt: item?.syncedAt ?? null,
  };
}

// Resolves, once the copy is committed, with its status, so a caller need not read it back.
export function saveRouteOffline(routeNumber, waypoints, meta, osrmResponse) {
  const item = {
    routeNumber: Number(routeNumber),
    waypoints: waypoints ?? null,
    meta: meta ?? null,
    osrmResponse: osrmResponse ?? null,
    syncedAt: Date.now(),
  };
  return transact('routes', 'readwrite', ({ routes }, box) => {
    routes.put(item);
    box.value = offlineStatusOf(item);
  });
}

export async function loadRouteOffline(routeNumber) {
  return (await transact('routes', 'readonly', ({ routes }, box) => into(box, routes.get(Number(routeNumber))))) ?? null;
}

export async function getOfflineStatus(routeNumber) {
  return offlineStatusOf(await loadRouteOffline(routeNumber));
}

export function clearRouteOffline(routeNumber) {
  return transact('routes', 'readwrite', ({ routes }) => routes.delete(Number(routeNumber)));
}

export { getTileCacheStatus };

// Everything a run needs is on this device; the routing graph is not required.
export async function isDeviceFullySynced(routeNumber, tileBbox) {
  if (!isTileBbox(tileBbox)) return false;
  const status = await getOfflineStatus(routeNumber);
  if (!status.hasWaypoints || !status.hasOsrm || !status.hasMeta) return false;
  return tilesReady(await getTileCacheStatus(tileBbox));
}

// ---- outbox ---------------------------------------------------------------------------------

export function enqueueOutbox(table, row) {
  return transact('outbox', 'readwrite', ({ outbox }, box) => into(box, outbox.add({ table, row, queuedAt: Date.now() })));
}

export async function getOutboxItems() {
  return (await transact('outbox', 'readonly', ({ outbox }, box) => into(box, outbox.getAll()))) ?? [];
}

export async function outboxCount() {
  return (await transact('outbox', 'readonly', ({ outbox }, box) => into(box, outbox.count()))) ?? 0;
}

export async function deleteOutboxItems(seqs) {
  if (!seqs || seqs.length === 0) return;
  await transact('outbox', 'readwrite', ({ outbox }) => {
    for (const seq of seqs) outbox.delete(seq);
  });
}

// The session an outbox item belongs to: a session row's own id, any other row's session_id.
export function outboxRowSessionId(item) {
  if (!item?.row) return null;
  return (item.table === 'map_route_sessions' ? item.row.id : item.row.session_id) ?? null;
}

export async function outboxCountForSession(sessionId) {
  if (!sessionId) return 0;
  return (await getOutboxItems()).filter((item) => outboxRowSessionId(item) === sessionId).length;
}

export async function outboxCountExceptSession(sessionId) {
  const items = await getOutboxItems();
  return sessionId ? items.filter((item) => outboxRowSessionId(item) !== sessionId).length : items.length;
}

// Deletes every item of another session (items without one included); gives how many went.
export async function discardOutboxExceptSession(sessionId) {
  return transact('outbox', 'readwrite', ({ outbox }, box) => {
    box.value = 0;
    const cursorRequest = outbox.openCursor();
    cursorRequest.onsuccess = () => {
      const cursor = cursorRequest.result;
      if (!cursor) return;
      if (outboxRowSessionId(cursor.value) !== sessionId) {
        cursor.delete();
        box.value += 1;
      }
      cursor.continue();
    };
  });
}

// ---- GPS log --------------------------------------------------------------------------------

// Keyed by the fix's own id, so appending the same fix twice keeps one item.
export async function appendGpsLog(sessionId, row) {
  if (!row?.id) throw new Error('appendGpsLog requires a row with a client id');
  const item = { fixId: row.id, sessionId: sessionId ?? null, recordedAt: row.recorded_at ?? null, row };
  await transact('gps_log', 'readwrite', ({ gps_log: log }) => log.put(item));
  return row.id;
}

function sessionItems(sessionId) {
  return transact('gps_log', 'readonly', ({ gps_log: log }, box) =>
    into(box, log.index('sessionId').getAll(IDBKeyRange.only(sessionId))),
  );
}

export async function getGpsLog(sessionId) {
  const items = (await sessionItems(sessionId)) ?? [];
  return items
    .map((item) => item.row)
    .sort((a, b) => String(a?.recorded_at ?? '').localeCompare(String(b?.recorded_at ?? '')));
}

export async function gpsLogCount(sessionId) {
  return (
    (await transact('gps_log', 'readonly', ({ gps_log: log }, box) =>
      into(box, log.index('sessionId').count(IDBKeyRange.only(sessionId))),
    )) ?? 0
  );
}

export function clearGpsLog(sessionId) {
  return transact('gps_log', 'readwrite', ({ gps_log: log }) => {
    const cursorRequest = log.index('sessionId').openCursor(IDBKeyRange.only(sessionId));
    cursorRequest.onsuccess = () => {
      const cursor = cursorRequest.result;
      if (!cursor) return;
      cursor.delete();
      cursor.continue();
    };
  });
}

// ---- stop-proof photo queue -------------------------------------------------------------------

export async function getProofOutboxItems() {
  return (await transact('proof_outbox', 'readonly', ({ proof_outbox: q }, box) => into(box, q.getAll()))) ?? [];
}

// A retake replaces the still queued for the same stop and side instead of stacking up: the first
// queued item that is not uploaded keeps its id and queue time and takes the new still; other
// pending items with that key go. Gives { id, replaced }.
export function enqueueProofOutbox(item) {
  return transact('proof_outbox', 'readwrite', ({ proof_outbox: q }, box) => {
    const request = q.index('openKey').getAll(IDBKeyRange.only(item.openKey));
    request.onsuccess = () => {
      const open = request.result.filter((existing) => existing.status !== 'uploaded');
      const kept = open[0];
      const stored = kept
        ? {
            ...item,
            id: kept.id,
            queuedAt: kept.queuedAt,
            replacedAt: item.capturedAt ?? new Date().toISOString(),
            status: 'pending',
          }
        : { status: 'pending', queuedAt: Date.now(), ...item };
      for (const other of open.slice(1)) q.delete(other.id);
      q.put(stored);
      box.value = { id: stored.id, replaced: Boolean(kept) };
    };
  });
}

export function markProofOutboxUploaded(id, storagePath) {
  return transact('proof_outbox', 'readwrite', ({ proof_outbox: q }) => {
    const request = q.get(id);
    request.onsuccess = () => {
      if (request.result) q.put({ ...request.result, status: 'uploaded', storagePath });
    };
  });
}

export async function deleteProofOutboxItems(ids) {
  if (!ids || ids.length === 0) return;
  await transact('proof_outbox', 'readwrite', ({ proof_outbox: q }) => {
    for (const id of ids) q.delete(id);
  });
}

export async function proofOutboxCount() {
  return (await getProofOutboxItems()).filter((item) => item.status !== 'uploaded').length;
}
