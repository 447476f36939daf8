// Any-order navigation on plain values: the cursor is advice (the stop the driver is guided to),
// the serviced set is the record (the stops already done). The display list is the run's stops in
// configured order followed by one return-home entry.

import { RETURN_HOME_MEMORY_KEY, ARRIVAL_SHRINK_SLACK_M } from './arrival.js';

export const PROGRESS_STORAGE_KEY = 'tovrik_progress';
export const PROGRESS_SCHEMA_VERSION = 3;
export const PROGRESS_MAX_AGE_MS = 12 * 60 * 60 * 1000; // since the last save: a working day with breaks
const PROGRESS_READABLE_VERSIONS = new Set([2, 3]);

// Customer stops in list order, then a copy of home as the return-home entry.
export function buildDisplayList(records) {
  if (!Array.isArray(records)) return [];
  const home = records.find((r) => r?.isHome);
  const list = records.filter((r) => r && !r.isHome);
  if (home && records.length >= 2) list.push({ ...home, isReturnHome: true });
  return list;
}

export function stopIdentity(entry) {
  if (!entry) return null;
  for (const key of ['id', 'waypointId', 'waypoint_id']) {
    const v = entry[key];
    if (v !== undefined && v !== null && v !== '') return String(v);
  }
  return null;
}

export function isCustomerStop(entry) {
  return Boolean(entry) && !entry.isHome && !entry.isReturnHome;
}

const hasId = (servicedIds, id) =>
  servicedIds instanceof Set ? servicedIds.has(id) : Array.isArray(servicedIds) && servicedIds.some((x) => String(x) === id);

export function isStopServiced(entry, servicedIds) {
  const id = stopIdentity(entry);
  return id !== null && hasId(servicedIds, id);
}

export function listUnservicedStops(displayList, servicedIds) {
  return (displayList ?? []).filter((e) => isCustomerStop(e) && !isStopServiced(e, servicedIds));
}

const finiteLatLon = (e) => Number.isFinite(e?.lat) && Number.isFinite(e?.lon);

export function pickNearestUnserviced(lat, lon, displayList, servicedIds, distanceFn) {
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || typeof distanceFn !== 'function') return null;
  let best = null;
  for (const stop of listUnservicedStops(displayList, servicedIds)) {
    if (!finiteLatLon(stop)) continue;
    const d = distanceFn(lat, lon, stop.lat, stop.lon);
    if (best === null || d < best.distanceM) best = { stop, distanceM: d, id: stopIdentity(stop) };
  }
  return best;
}

export function indexOfStop(displayList, entryOrId) {
  const id = typeof entryOrId === 'object' && entryOrId !== null ? stopIdentity(entryOrId) : entryOrId;
  if (id === null || id === undefined || !Array.isArray(displayList)) return -1;
  const wanted = String(id);
  return displayList.findIndex((e) => stopIdentity(e) === wanted);
}

export function indexOfReturnHome(displayList) {
  return Array.isArray(displayList) ? displayList.findIndex((e) => e?.isReturnHome) : -1;
}

const withServiced = (servicedIds, entry) => {
  const set = new Set(servicedIds instanceof Set ? servicedIds : Array.isArray(servicedIds) ? servicedIds.map(String) : []);
  const id = isCustomerStop(entry) ? stopIdentity(entry) : null;
  if (id !== null) set.add(id);
  return set;
};

export function nextNavIndexAfterService({ lat, lon, displayList, servicedIds, justServiced, distanceFn }) {
  const list = displayList ?? [];
  const serviced = withServiced(servicedIds, justServiced);
  const nearest = pickNearestUnserviced(lat, lon, list, serviced, distanceFn);
  if (nearest) return { index: list.indexOf(nearest.stop), reason: 'nearest', stop: nearest.stop };
  const home = indexOfReturnHome(list);
  if (home >= 0) return { index: home, reason: 'return_home', stop: list[home] };
  return { index: list.length, reason: 'done', stop: null };
}

// Without a position: walk the configured order past serviced stops.
export function nextIndexInConfiguredOrder(displayList, cursor, servicedIds) {
  const list = displayList ?? [];
  let i = (Number.isInteger(cursor) ? cursor : -1) + 1;
  while (i < list.length && isCustomerStop(list[i]) && isStopServiced(list[i], servicedIds)) i += 1;
  return i;
}

const memoryGet = (memory, key) => (typeof memory?.get === 'function' ? memory.get(key) : memory?.[key]);
const memorySet = (memory, key, value) => {
  if (!memory) return;
  if (typeof memory.set === 'function') memory.set(key, value);
  else memory[key] = value;
};

// A radius of 0 (or one that is not a number) never arrives, even standing on the stop.
function qualifies(d, r, previous, slack) {
  return r > 0 && d <= r && (!Number.isFinite(previous) || d <= previous + slack);
}

// The arrival rule: the nearest unserviced stop whose circle holds the position while the
// distance is not growing (by more than the slack). Every scanned stop's distance is remembered,
// whatever the outcome, so the next scan can tell approach from drive-by.
export function findArrivedCustomerStop({
  lat, lon, displayList, servicedIds, radiusFn, distanceFn, prevById, shrinkSlackM = ARRIVAL_SHRINK_SLACK_M,
}) {
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || typeof radiusFn !== 'function' || typeof distanceFn !== 'function') {
    return null;
  }
  let best = null;
  const list = displayList ?? [];
  for (let index = 0; index < list.length; index += 1) {
    const stop = list[index];
    if (!isCustomerStop(stop) || !finiteLatLon(stop)) continue;
    const id = stopIdentity(stop);
    if (id === null || hasId(servicedIds, id)) continue;
    const d = distanceFn(lat, lon, stop.lat, stop.lon);
    const r0 = radiusFn(stop);
    const r = typeof r0 === 'number' && !Number.isNaN(r0) ? r0 : 0;
    const previous = memoryGet(prevById, id);
    memorySet(prevById, id, d);
    if (qualifies(d, r, previous, shrinkSlackM) && (best === null || d < best.distanceM)) {
      best = { stop, index, distanceM: d, id };
    }
  }
  return best;
}

export function findArrivedReturnHome({
  lat, lon, displayList, servicedIds, radiusFn, distanceFn, prevById, shrinkSlackM = ARRIVAL_SHRINK_SLACK_M,
}) {
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || typeof radiusFn !== 'function' || typeof distanceFn !== 'function') {
    return null;
  }
  const list = displayList ?? [];
  if (listUnservicedStops(list, servicedIds).length > 0) return null;
  const index = indexOfReturnHome(list);
  const stop = list[index];
  if (index < 0 || !finiteLatLon(stop)) return null;
  const d = distanceFn(lat, lon, stop.lat, stop.lon);
  const r0 = radiusFn(stop);
  const r = typeof r0 === 'number' && !Number.isNaN(r0) ? r0 : 0;
  const previous = memoryGet(prevById, RETURN_HOME_MEMORY_KEY);
  memorySet(prevById, RETURN_HOME_MEMORY_KEY, d);
  return qualifies(d, r, previous, shrinkSlackM) ? { stop, index, distanceM: d, id: RETURN_HOME_MEMORY_KEY } : null;
}

const clampCursor = (list, cursor) => {
  const c = typeof cursor === 'number' && Number.isFinite(cursor) ? Math.trunc(cursor) : 0;
  return Math.min(list.length - 1, Math.max(0, c));
};

// The stops to hand to a live router: the target, the other unserviced stops in configured order,
// then home. Serviced stops stay out so an out-of-order visit never drags the line back.
export function remainingStopsForNav(displayList, cursor, servicedIds) {
  const list = displayList ?? [];
  if (list.length === 0) return [];
  const target = list[clampCursor(list, cursor)];
  if (target.isReturnHome) return [target];
  const out = [target];
  for (const e of list) if (e !== target && isCustomerStop(e) && !isStopServiced(e, servicedIds)) out.push(e);
  const home = list[indexOfReturnHome(list)];
  if (home && home !== target) out.push(home);
  return out;
}

export function isOffConfiguredOrder(displayList, cursor, servicedIds) {
  const list = displayList ?? [];
  const first = list.findIndex((e) => isCustomerStop(e) && !isStopServiced(e, servicedIds));
  if (first >= 0) return cursor !== first;
  const home = indexOfReturnHome(list);
  return home >= 0 && cursor !== home;
}

export function isReusableRouteResponse(routeData, expectedFullLegCount, remainingCount, targetId) {
  const route = routeData?.legs ? routeData : routeData?.routes?.[0];
  const legs = route?.legs;
  const coords = route?.geometry?.coordinates ?? routeData?.geometry?.coordinates;
  if (!Array.isArray(legs) || legs.length === 0 || !Array.isArray(coords) || coords.length === 0) return false;
  if (legs.length === expectedFullLegCount) return true;
  const liveTarget = routeData._liveTargetId;
  if (liveTarget === undefined || liveTarget === null || liveTarget === '') return false;
  if (targetId === undefined || targetId === null) return false;
  return routeData._liveRemainingCount === remainingCount && String(liveTarget) === String(targetId);
}

const countable = (n) => typeof n === 'number' && Number.isFinite(n) && n >= 0;

// Skips are counted only at the end of a run, so visiting out of order is never a skip.
export function computeStopsSkipped(planned, serviced) {
  if (!countable(planned)) return 0;
  if (!countable(serviced)) return planned;
  return Math.max(0, Math.round(planned) - Math.round(serviced));
}

export function buildProgressPayload({ routeNumber, currentStopIndex, routeStarted, servicedStopIds, savedAt = new Date().toISOString() }) {
  return {
    schemaVersion: PROGRESS_SCHEMA_VERSION,
    routeNumber,
    currentStopIndex,
    routeStarted: Boolean(routeStarted),
    servicedStopIds: Array.from(servicedStopIds ?? [], String),
    savedAt,
  };
}

export function parseProgressPayload(data, routeNumber) {
  if (!data || typeof data !== 'object') return null;
  if (Number(data.routeNumber) !== Number(routeNumber) || !Number.isFinite(Number(routeNumber))) return null;
  if (!PROGRESS_READABLE_VERSIONS.has(data.schemaVersion)) return null;
  if (!Number.isInteger(data.currentStopIndex) || data.currentStopIndex < 0) return null;
  const ids = data.schemaVersion === 3 && Array.isArray(data.servicedStopIds) ? data.servicedStopIds.map(String) : [];
  return {
    schemaVersion: data.schemaVersion,
    routeNumber: data.routeNumber,
    currentStopIndex: data.currentStopIndex,
    routeStarted: data.routeStarted === true,
    servicedStopIds: new Set(ids),
    savedAt: typeof data.savedAt === 'string' ? data.savedAt : null,
  };
}

// A finished run whose Done was never tapped is not resumed: it would send a fresh run straight
// home and complete it with nothing serviced.
export function shouldResumeProgress(parsed, displayList, { nowMs = Date.now(), maxAgeMs = PROGRESS_MAX_AGE_MS } = {}) {
  if (!parsed) return false;
  const saved = parsed.savedAt ? Date.parse(parsed.savedAt) : NaN;
  if (!Number.isFinite(saved) || nowMs - saved > maxAgeMs) return false;
  const customers = (displayList ?? []).filter(isCustomerStop);
  if (customers.length > 0 && customers.every((e) => isStopServiced(e, parsed.servicedStopIds))) return false;
  return true;
}

// Where a reloaded run resumes. `resume` false means the saved payload must be removed and the run
// starts fresh at the first stop.
export function restoreProgress({ parsed, displayList, position = null, distanceFn, nowMs = Date.now() }) {
  const list = displayList ?? [];
  if (!shouldResumeProgress(parsed, list, { nowMs })) return { resume: false, cursor: 0, servicedIds: new Set() };
  const servicedIds = new Set(parsed.servicedStopIds);
  let cursor = 0;
  if (Number.isInteger(parsed.currentStopIndex) && parsed.currentStopIndex >= 0 && list.length > 0) {
    cursor = Math.min(parsed.currentStopIndex, list.length - 1);
    const entry = list[cursor];
    // A crash between the pickup and the advance: the cursor still names a serviced stop.
    if (isCustomerStop(entry) && isStopServiced(entry, servicedIds)) {
      const from = position && Number.isFinite(position.lat) && Number.isFinite(position.lon) ? position : entry;
      const next = nextNavIndexAfterService({ lat: from.lat, lon: from.lon, displayList: list, servicedIds, justServiced: entry, distanceFn });
      cursor = Math.min(next.index, list.length - 1);
    }
  }
  return { resume: true, cursor, servicedIds };
}
