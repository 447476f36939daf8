// Empties the device's outbox into the data service, oldest first. Shared by the driver app and
// the admin console; the store is reached only through the two functions it is given.
//
// A table's rows go in batches, in queue order. A failed batch stops that table for this round
// (its later rows must not overtake it) while the other tables go on. Items are deleted only
// after their batch succeeded, so a crash between upload and delete re-sends rows, which the
// upsert-on-id tables absorb.

import { groupOutboxByTable, shouldUpsertTable } from './gps-recording.js';

export const OUTBOX_BATCH_SIZE = 200;

// Rows of these tables may carry a key made on the device (never the server's own key), unique
// within the team: a write and every replay of it is an insert that skips a row already stored.
export const DEVICE_KEY_COLUMNS = Object.freeze({ map_waypoint_pickup_events: 'client_event_id' });

const withSignal = (request, signal) => (signal && typeof request.abortSignal === 'function' ? request.abortSignal(signal) : request);

// A database that has not received the key column refuses the keyed write by naming a column.
const refusesMissingColumn = (error, column) => /schema cache|column/i.test(error?.message ?? '') || String(error?.message ?? '').includes(column);

// One write of run data, the same for a live write and a replay: sessions and fixes are upserted
// on their client id; pickup events with a device key are inserted skipping a key already there
// (against an older database without the key column, plainly inserted); rows of other tables are
// inserted, and when every row carries a client id a row already on the server is skipped, so a
// replay after an answer that never arrived cannot count a row twice. Gives the data client's
// { error }.
export async function writeRunRows(supabase, table, rows, { upsert = false, signal } = {}) {
  const key = DEVICE_KEY_COLUMNS[table];
  if (!upsert && key && rows.some((row) => row && row[key])) {
    const keyed = await withSignal(supabase.from(table).upsert(rows, { onConflict: `team_id,${key}`, ignoreDuplicates: true }), signal);
    if (!keyed.error || !refusesMissingColumn(keyed.error, key)) return keyed;
    const bare = rows.map(({ [key]: _dropped, ...rest }) => rest);
    return withSignal(supabase.from(table).insert(bare), signal);
  }
  const query = supabase.from(table);
  let request;
  if (upsert || shouldUpsertTable(table)) request = query.upsert(rows, { onConflict: 'id' });
  else if (rows.every((row) => row && row.id)) request = query.upsert(rows, { onConflict: 'id', ignoreDuplicates: true });
  else request = query.insert(rows);
  return withSignal(request, signal);
}

async function sendBatch(supabase, table, rows) {
  const { error } = await writeRunRows(supabase, table, rows);
  if (error) throw error;
}

export async function drainOutbox({
  supabase,
  getOutboxItems,
  deleteOutboxItems,
  batchSize = OUTBOX_BATCH_SIZE,
  log = console,
} = {}) {
  if (!supabase || typeof getOutboxItems !== 'function' || typeof deleteOutboxItems !== 'function') {
    throw new Error('drainOutbox requires supabase, getOutboxItems, and deleteOutboxItems');
  }
  const items = await getOutboxItems();
  if (!items || items.length === 0) return { flushed: 0, remaining: 0 };

  const sent = [];
  for (const [table, tableItems] of groupOutboxByTable(items)) {
    for (let start = 0; start < tableItems.length; start += batchSize) {
      const batch = tableItems.slice(start, start + batchSize);
      try {
        await sendBatch(supabase, table, batch.map((item) => item.row));
      } catch (err) {
        log.warn?.(`drainOutbox: ${table} batch failed (will retry):`, err?.message ?? err);
        break;
      }
      for (const item of batch) sent.push(item.seq);
    }
  }

  if (sent.length > 0) {
    await deleteOutboxItems(sent);
    log.info?.(`Flushed ${sent.length} queued row(s) from outbox.`);
  }
  return { flushed: sent.length, remaining: (await getOutboxItems()).length };
}
