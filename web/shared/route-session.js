// The route session record and the decisions of its life: open or resume at GO, count uploaded
// fixes, close, and tell runs that nobody closed. Plain values in, plain values out; the page
// keeps the record in memory and mirrors it in local storage.

export const SESSION_STORAGE_KEY = 'tovrik_route_session';
export const SESSION_CHANNEL_NAME = 'tovrik-session';
export const RESUME_WINDOW_MS = 6 * 60 * 60 * 1000;
// Between the longest gap inside a working day (about 2 h) and the shortest overnight gap.
export const IDLE_TIMEOUT_MS = 5 * 60 * 60 * 1000;
export const IDLE_CHECK_MS = 5 * 60 * 1000;
export const STALE_SESSION_IDLE_HOURS = 5;

export const END_REASONS = Object.freeze(['completed', 'abandoned', 'auto_closed']);

function ms(iso) {
  const t = Date.parse(iso ?? '');
  return Number.isFinite(t) ? t : NaN;
}

function localDayKey(t) {
  const d = new Date(t);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

export function isOpen(record) {
  return Boolean(record && record.id && !record.ended_at);
}

// The stored mirror, or null when missing or unreadable.
export function parseStoredSession(text) {
  if (typeof text !== 'string' || text === '') return null;
  try {
    const record = JSON.parse(text);
    return record && typeof record === 'object' && typeof record.id === 'string' ? record : null;
  } catch {
    return null;
  }
}

// A persisted run continues only for the same truck, route and kind, on the same local day and
// within the resume window. The driver is not compared: drivers swap in one truck.
export function canResumeSession(record, { truckId, routeNumber, sessionType = 'normal', now }) {
  if (!isOpen(record)) return false;
  const started = ms(record.started_at);
  if (!Number.isFinite(started)) return false;
  return (
    (record.truck_id ?? null) === (truckId ?? null) &&
    (record.route_number ?? null) === (routeNumber ?? null) &&
    (record.session_type || 'normal') === sessionType &&
    localDayKey(started) === localDayKey(now) &&
    now - started < RESUME_WINDOW_MS
  );
}

export function newSessionRecord({ id, identity = {}, isSimulation = false, sessionType = 'normal', now, totalStopsPlanned = null }) {
  const iso = new Date(now).toISOString();
  return {
    id,
    driver_id: identity.driver_id ?? null,
    truck_id: identity.truck_id ?? null,
    route_number: identity.route_number ?? null,
    is_simulation: Boolean(isSimulation),
    session_type: sessionType,
    started_at: iso,
    ended_at: null,
    end_reason: null,
    total_stops_planned: Number.isFinite(totalStopsPlanned) ? totalStopsPlanned : null,
    stops_serviced: 0,
    stops_skipped: 0,
    total_extra_gallons: 0,
    distance_meters: 0,
    gps_fix_count: 0,
    notes: '',
    last_activity_at: iso,
  };
}

function count(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// The row written to the data service: the record without its local-only field.
export function sessionRowFrom(record) {
  return {
    id: record.id,
    driver_id: record.driver_id ?? null,
    truck_id: record.truck_id ?? null,
    route_number: record.route_number ?? null,
    is_simulation: Boolean(record.is_simulation),
    session_type: record.session_type || 'normal',
    started_at: record.started_at,
    ended_at: record.ended_at ?? null,
    end_reason: record.end_reason ?? null,
    total_stops_planned: record.total_stops_planned ?? null,
    stops_serviced: count(record.stops_serviced),
    stops_skipped: count(record.stops_skipped),
    total_extra_gallons: count(record.total_extra_gallons),
    distance_meters: Math.round(count(record.distance_meters)),
    gps_fix_count: count(record.gps_fix_count),
    notes: record.notes ?? '',
  };
}

// One uploaded fix: count it, add the step from the last one unless it is a jump, and stamp the
// activity time. Changes the record in place (the page's one record) and gives it back.
export function addUploadedFix(record, { stepMeters, now, maxStepM = 5000 }) {
  record.gps_fix_count = count(record.gps_fix_count) + 1;
  if (Number.isFinite(stepMeters) && stepMeters < maxStepM) {
    record.distance_meters = count(record.distance_meters) + stepMeters;
  }
  record.last_activity_at = new Date(now).toISOString();
  return record;
}

export function lastActivityMs(record) {
  const last = ms(record?.last_activity_at);
  return Number.isFinite(last) ? last : ms(record?.started_at);
}

export function isSessionIdle(record, now) {
  return isOpen(record) && now - lastActivityMs(record) >= IDLE_TIMEOUT_MS;
}

// What to do with a persisted open record found at page start: null to keep it, else the close
// to apply with the conditions that led to it. A run that went idle or crossed midnight ends at
// its last activity ('auto_closed'); one that is merely too old ends now ('abandoned').
export function staleSessionVerdict(record, now) {
  if (!isOpen(record)) return null;
  const started = ms(record.started_at);
  const crossedDay = !Number.isFinite(started) || localDayKey(started) !== localDayKey(now);
  const tooOld = !Number.isFinite(started) || now - started >= RESUME_WINDOW_MS;
  const idle = now - lastActivityMs(record) >= IDLE_TIMEOUT_MS;
  if (!crossedDay && !tooOld && !idle) return null;
  return { action: idle || crossedDay ? 'auto_closed' : 'abandoned', crossedDay, tooOld, idle };
}

// Closing never touches an ended record; these give the closed copy, or null when already ended.
export function closedRecord(record, reason, now) {
  if (!isOpen(record)) return null;
  return { ...record, ended_at: new Date(now).toISOString(), end_reason: reason };
}

export function autoClosedRecord(record) {
  if (!isOpen(record)) return null;
  return { ...record, ended_at: new Date(lastActivityMs(record)).toISOString(), end_reason: 'auto_closed' };
}

// Another tab claimed a session: this page stays leader only when its own open session is the
// claimed one; otherwise it drops its own (when it holds another) and stops recording.
export function claimOutcome({ ownSessionId, claimedSessionId }) {
  if (ownSessionId && ownSessionId === claimedSessionId) return { leader: true, dropOwn: false };
  return { leader: false, dropOwn: Boolean(ownSessionId) };
}

// Ids of open server sessions of this driver and truck other than the kept one.
export function otherOpenSessionIds(rows, keepId) {
  return (rows ?? []).map((row) => row.id).filter((id) => id && id !== keepId);
}
