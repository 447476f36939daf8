// Empties the device's outbox into the data service, oldest first. Shared by the driver app and
// the admin console; the store is reached only through the two functions it is given.
//
// A table's rows go in batches, in queue order. A failed batch stops that table for this round
// (its later rows must not overtake it) while the other tables go on. Items are deleted only
// after their batch succeeded, so a crash between upload and delete re-sends rows, which the
// upsert-on-id tables absorb.

import { groupOutboxByTable, shouldUpsertTable } from './gps-recording.js';

export const OUTBOX_BATCH_SIZE = 200;

async function sendBatch(supabase, table, rows) {
  const query = supabase.from(table);
  const { error } = shouldUpsertTable(table)
    ? await query.upsert(rows, { onConflict: 'id' })
    : await query.insert(rows);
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
