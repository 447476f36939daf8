// The run-data reads of the Dashboard, Live and Reports tabs. Each resolves rows or throws the
// service's error; the data service caps every answer, so long reads go in pages.

const SESSION_COLUMNS =
  'id, driver_id, truck_id, route_number, is_simulation, session_type, started_at, ended_at, end_reason, total_stops_planned, stops_serviced, stops_skipped, total_extra_gallons, distance_meters, gps_fix_count, superseded_by_split';
const PAGE = 1000;
const ID_GROUP = 100;

async function rows(query) {
  const { data, error } = await query;
  if (error) throw error;
  return data ?? [];
}

// Pages of `makeQuery()` (ordered by a unique column last) until a short page or `cap` rows.
export async function readPaged(makeQuery, cap) {
  const out = [];
  for (let from = 0; from < cap; from += PAGE) {
    const page = await rows(makeQuery().range(from, Math.min(from + PAGE, cap) - 1));
    out.push(...page);
    if (page.length < Math.min(PAGE, cap - from)) return { rows: out, capped: false };
  }
  return { rows: out, capped: true };
}

// Best effort: a run left open for hours is closed so it does not read as a multi-day run.
export async function closeStaleSessions(client) {
  try {
    const { error } = await client.rpc('map_close_stale_route_sessions', { p_idle_hours: 5 });
    if (error) throw error;
  } catch (err) {
    console.warn('Closing idle runs failed:', err?.message ?? err);
  }
}

export function readSessions(client, { limit = 500, fromIso, toIso, truckId, includeSimulations = false } = {}) {
  let q = client.from('map_route_sessions').select(SESSION_COLUMNS).eq('superseded_by_split', false);
  if (!includeSimulations) q = q.eq('is_simulation', false);
  if (fromIso) q = q.gte('started_at', fromIso);
  if (toIso) q = q.lte('started_at', toIso);
  if (truckId) q = q.eq('truck_id', truckId);
  return rows(q.order('started_at', { ascending: false }).order('id', { ascending: false }).limit(limit));
}

export async function readSession(client, id) {
  const found = await rows(client.from('map_route_sessions').select(SESSION_COLUMNS).eq('id', id).limit(1));
  return found[0] ?? null;
}

export function readPickupsSince(client, sinceIso, cap = 5000) {
  return readPaged(
    () => client.from('map_waypoint_pickup_events').select('id, pickup_outcome, recorded_at, session_id')
      .gte('recorded_at', sinceIso).order('recorded_at', { ascending: false }).order('id', { ascending: false }),
    cap,
  );
}

export function readLatestLocations(client, sinceIso) {
  return rows(client.from('map_truck_locations_latest')
    .select('truck_id, driver_id, route_number, lat, lon, recorded_at, speed_mps, heading_deg')
    .gte('recorded_at', sinceIso));
}

export function readTruckSessions(client, truckIds) {
  return rows(client.from('map_route_sessions').select('id, truck_id, started_at, ended_at')
    .in('truck_id', truckIds).order('started_at', { ascending: false }).limit(Math.max(50, truckIds.length * 5)));
}

// Fixes of the listed runs in the last minutes, newest first, at most `cap`. The ids go in
// groups: a list of 500 run ids would overflow the request line of the data service.
export async function readRecentFixes(client, sessionIds, sinceIso, cap = 5000) {
  const groups = [];
  for (let i = 0; i < sessionIds.length; i += ID_GROUP) groups.push(sessionIds.slice(i, i + ID_GROUP));
  const answers = await Promise.all(groups.map((ids) => rows(client.from('map_truck_locations').select('session_id, recorded_at')
    .gte('recorded_at', sinceIso).not('session_id', 'is', null).in('session_id', ids)
    .order('recorded_at', { ascending: false }).limit(cap))));
  return answers.flat().sort((a, b) => Date.parse(b.recorded_at) - Date.parse(a.recorded_at)).slice(0, cap);
}

export async function readRunPickups(client, sessionId) {
  return (await readPaged(
    () => client.from('map_waypoint_pickup_events')
      .select('id, customer_id, waypoint_id, extra_gallons, extra_cans, pickup_outcome, note, recorded_at, route_number')
      .eq('session_id', sessionId).order('recorded_at', { ascending: true }).order('id', { ascending: true }),
    20000,
  )).rows;
}

// The run's own fixes; a run recorded before fixes carried their run falls back to its truck's
// fixes over its time span.
export async function readRunFixes(client, session) {
  const columns = 'id, session_id, truck_id, lat, lon, recorded_at';
  const own = await readPaged(
    () => client.from('map_truck_locations').select(columns).eq('session_id', session.id)
      .order('recorded_at', { ascending: true }).order('id', { ascending: true }),
    20000,
  );
  if (own.rows.length || !session.truck_id || !session.started_at) return own.rows;
  return (await readPaged(() => {
    let q = client.from('map_truck_locations').select(columns).eq('truck_id', session.truck_id).gte('recorded_at', session.started_at);
    if (session.ended_at) q = q.lte('recorded_at', session.ended_at);
    return q.order('recorded_at', { ascending: true }).order('id', { ascending: true });
  }, 20000)).rows;
}
