// The desktop host's location buffer as the page uses it: a device file of location rows, one
// JSON object per line, that outlives the web view's own storage. The page appends a row when its
// write fails and drains the file on start and on reconnection.
//
// Appends and the drain go through one queue: a drain reads, uploads and clears, and a line
// appended between its read and its clear would be lost.

export const LOCATION_BUFFER_BATCH = 200;

// Rows of the buffer text, in order; blank and unreadable lines are skipped.
export function parseLocationBuffer(text) {
  const rows = [];
  for (const line of String(text ?? '').split('\n')) {
    const trimmed = line.trim();
    if (trimmed === '') continue;
    try {
      const row = JSON.parse(trimmed);
      if (row && typeof row === 'object' && !Array.isArray(row)) rows.push(row);
    } catch {
      // a torn or foreign line; the rest still goes
    }
  }
  return rows;
}

// `invoke` is the host bridge call; `isAvailable` and `isOffline` are asked at each call.
export function createLocationBuffer({ invoke, isAvailable = () => true, isOffline = () => false, log = console }) {
  let tail = Promise.resolve();
  let draining = false;
  const serially = (work) => {
    const run = tail.then(work, work);
    tail = run.catch(() => {});
    return run;
  };

  async function append(row) {
    if (!isAvailable()) return false;
    return serially(async () => {
      try {
        await invoke('append_location_buffer', { jsonLine: `${JSON.stringify(row)}\n` });
        return true;
      } catch (err) {
        log.warn?.('append_location_buffer failed:', err);
        return false;
      }
    });
  }

  // Uploads the whole buffer in order (upsert on the rows' own ids, so a row that also reached
  // the server through the outbox is not doubled) and clears it only when every batch went in.
  // Gives how many rows were drained; 0 when skipped or failed (the file stays whole).
  async function drain(supabase, { batchSize = LOCATION_BUFFER_BATCH } = {}) {
    if (!isAvailable() || draining || isOffline()) return 0;
    draining = true;
    try {
      return await serially(async () => {
        const text = await invoke('read_location_buffer');
        if (typeof text !== 'string' || text.trim() === '') return 0;
        const rows = parseLocationBuffer(text);
        for (let start = 0; start < rows.length; start += batchSize) {
          const { error } = await supabase
            .from('map_truck_locations')
            .upsert(rows.slice(start, start + batchSize), { onConflict: 'id' });
          if (error) throw error;
        }
        await invoke('clear_location_buffer');
        if (rows.length > 0) log.info?.(`Drained ${rows.length} buffered location row(s).`);
        return rows.length;
      });
    } catch (err) {
      log.warn?.('drainLocationBuffer failed (will retry next online event):', err?.message ?? err);
      return 0;
    } finally {
      draining = false;
    }
  }

  return { append, drain };
}
