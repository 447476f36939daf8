// The stop-aware arrival rule: a stop arrives when the truck has come to a stop near it, not when
// it merely drives through a circle. The navigation target arrives when the truck stands within
// its radius of the target's curb point (where the house meets the route line); any other
// unserviced stop only when the truck stands plainly at its curb, long enough that a junction or
// traffic halt does not count. Also: the rule setting, and "Not here" (a dismissed stop stays
// quiet until the truck has left its circle). Pure: plain values in, plain values out.

import { isCustomerStop, stopIdentity } from './any-order-nav.js';

export const ARRIVAL_RULE_STORAGE_KEY = 'tovrik_arrival_rule';
export const ARRIVAL_RULES = Object.freeze({ STOP: 'stop', GEOFENCE: 'geofence' });
export const ARRIVAL_RULE_DEFAULT = ARRIVAL_RULES.STOP;

export const STOP_RULE = Object.freeze({
  WINDOW: 6, // believable fixes judged together
  WINDOW_MAX_S: 10, // a window spanning longer (fixes missing) is not judged
  STILL_SPREAD_M: 8, // every fix of a standing truck within this of their mean
  STILL_DRIFT_M: 4, // and the means of the window's halves no farther apart
  STILL_SPEED_MPS: 1, // a receiver's speed below this is standing
  JUMP_M: 12, // a fix this far from where the track says is a reflection, not a move
  JUMP_RESET_COUNT: 6, // this many such fixes in a row: the track restarts there
  FLICKER_FIXES: 2, // one moving verdict between standing ones does not restart the stand
  TARGET_STAND_S: 4, // standing time before the target arrives
  OTHER_STAND_S: 12, // before another stop arrives (a junction halt is shorter)
  OTHER_CLOSE_M: 12, // another stop's curb point must be this close
  OTHER_MARGIN_M: 10, // and nearer than the target's by this much
});

export function parseStoredArrivalRule(text) {
  return text === ARRIVAL_RULES.GEOFENCE ? ARRIVAL_RULES.GEOFENCE : ARRIVAL_RULE_DEFAULT;
}

const M_PER_DEG_LAT = 111195;
const RAD = Math.PI / 180;
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// Flat metres between two points; a stand is a few metres across.
function flatMeters(aLat, aLon, bLat, bLon) {
  const dy = (bLat - aLat) * M_PER_DEG_LAT;
  const dx = (bLon - aLon) * M_PER_DEG_LAT * Math.cos(aLat * RAD);
  return Math.hypot(dx, dy);
}

// The truck's motion from its fixes: which fixes are believable (a multipath jump is not), whether
// it stands, where, and since when.
export function createMotionTracker() {
  return { fixes: [], lastRaw: null, jumps: 0, standingSince: null, movingCount: 0, servedHere: false };
}

// Where the track says the truck is now: the stand's mean while standing, else carried on at the
// window's mean velocity (over the whole window, so one noisy fix does not swing it).
function predicted(tracker, time) {
  const fixes = tracker.fixes;
  const last = fixes[fixes.length - 1];
  if (tracker.standingSince !== null) return meanOf(fixes);
  const first = fixes[0];
  if (fixes.length < 2 || !(last.time > first.time)) return last;
  const k = Math.min(3000, time - last.time) / (last.time - first.time);
  return { lat: last.lat + k * (last.lat - first.lat), lon: last.lon + k * (last.lon - first.lon) };
}

function isStill(window, speed) {
  if (window.length < STOP_RULE.WINDOW) return false;
  const first = window[0];
  const last = window[window.length - 1];
  if ((last.time - first.time) / 1000 > STOP_RULE.WINDOW_MAX_S) return false;
  if (finite(speed)) return speed < STOP_RULE.STILL_SPEED_MPS;
  const { lat, lon } = meanOf(window);
  const half = window.length >> 1;
  const early = meanOf(window.slice(0, half));
  const late = meanOf(window.slice(window.length - half));
  return window.every((f) => flatMeters(lat, lon, f.lat, f.lon) <= STOP_RULE.STILL_SPREAD_M)
    && flatMeters(early.lat, early.lon, late.lat, late.lon) <= STOP_RULE.STILL_DRIFT_M;
}

function meanOf(fixes) {
  return {
    lat: fixes.reduce((s, f) => s + f.lat, 0) / fixes.length,
    lon: fixes.reduce((s, f) => s + f.lon, 0) / fixes.length,
  };
}

// One fix in ({ lat, lon, time in ms, speed in m/s or null }); gives { still, standingS, lat, lon }
// where lat, lon is the stand's mean position (the last believable fix while moving).
export function observeFix(tracker, { lat, lon, time, speed = null }) {
  const none = { still: false, standingS: 0, lat, lon };
  if (!finite(lat) || !finite(lon) || !finite(time)) return none;
  const fixes = tracker.fixes;
  const raw = tracker.lastRaw;
  tracker.lastRaw = { lat, lon };
  if (fixes.length > 0) {
    // A reflection throws the fix in one step and holds it there; a truck pulling away moves a
    // little each second, so it is never taken for one.
    const p = predicted(tracker, time);
    const offTrack = flatMeters(p.lat, p.lon, lat, lon) > STOP_RULE.JUMP_M;
    const leapt = raw !== null && flatMeters(raw.lat, raw.lon, lat, lon) > STOP_RULE.JUMP_M;
    if (offTrack && (leapt || tracker.jumps > 0)) {
      tracker.jumps += 1;
      if (tracker.jumps < STOP_RULE.JUMP_RESET_COUNT) return summary(tracker, time);
      fixes.length = 0; // it really is elsewhere now
    }
  }
  tracker.jumps = 0;
  fixes.push({ lat, lon, time });
  if (fixes.length > STOP_RULE.WINDOW) fixes.shift();
  if (isStill(fixes, speed)) {
    tracker.movingCount = 0;
    if (tracker.standingSince === null) tracker.standingSince = fixes[0].time; // still since the window began
  } else {
    tracker.movingCount += 1;
    if (tracker.movingCount >= STOP_RULE.FLICKER_FIXES || fixes.length < STOP_RULE.WINDOW) {
      tracker.standingSince = null;
      tracker.servedHere = false;
    }
  }
  return summary(tracker, time);
}

function summary(tracker, time) {
  const fixes = tracker.fixes;
  const last = fixes[fixes.length - 1];
  if (tracker.standingSince === null) return { still: false, standingS: 0, lat: last.lat, lon: last.lon };
  return { still: true, standingS: (time - tracker.standingSince) / 1000, ...meanOf(fixes) };
}

// After a pickup the stand starts over: a second stop from the same stand must be plainly here.
export function noteServedHere(tracker, time) {
  tracker.servedHere = true;
  if (tracker.standingSince !== null && finite(time)) tracker.standingSince = time;
}

// The stop the standing truck is at, or null. `motion` is observeFix's answer; `curbFn` gives a
// stop's curb point { lat, lon } (the stop itself without a route line); `blocked` holds ids
// dismissed with "Not here".
export function findStoppedAtStop({
  motion, displayList, servicedIds, targetIndex, radiusFn, curbFn, distanceFn, blocked = null, servedHere = false,
}) {
  if (!motion?.still || typeof radiusFn !== 'function' || typeof distanceFn !== 'function') return null;
  if (motion.standingS < STOP_RULE.TARGET_STAND_S) return null;
  const list = displayList ?? [];
  let target = null;
  let other = null;
  for (let index = 0; index < list.length; index += 1) {
    const stop = list[index];
    if (!isCustomerStop(stop)) continue;
    const id = stopIdentity(stop);
    if (id === null || servicedIds?.has?.(id) || blocked?.has?.(id)) continue;
    const curb = curbFn?.(stop) ?? stop;
    if (!finite(curb?.lat) || !finite(curb?.lon)) continue;
    const d = distanceFn(motion.lat, motion.lon, curb.lat, curb.lon);
    const hit = { stop, index, distanceM: d, id };
    if (index === targetIndex) target = hit;
    else if (other === null || d < other.distanceM) other = hit;
  }
  const plainlyOther = other && other.distanceM <= STOP_RULE.OTHER_CLOSE_M
    && (!target || target.distanceM > other.distanceM + STOP_RULE.OTHER_MARGIN_M);
  if (plainlyOther) return motion.standingS >= STOP_RULE.OTHER_STAND_S ? other : null;
  if (!target) return null;
  const r = radiusFn(target.stop);
  const limit = servedHere ? Math.min(STOP_RULE.OTHER_CLOSE_M, r) : r;
  return finite(limit) && target.distanceM <= limit ? target : null;
}

// "Not here" blocks a stop until the truck has left its circle; gives the ids still blocked.
export function releaseLeftStops(blocked, { lat, lon, displayList, radiusFn, distanceFn }) {
  if (!blocked || blocked.size === 0 || !finite(lat) || !finite(lon)) return blocked;
  for (const stop of displayList ?? []) {
    const id = stopIdentity(stop);
    if (id === null || !blocked.has(id)) continue;
    const r = radiusFn(stop);
    if (!finite(r) || distanceFn(lat, lon, stop.lat, stop.lon) > r) blocked.delete(id);
  }
  return blocked;
}

// Where each record meets the route line ([lon, lat] points), by id; none without a line.
export function computeCurbPoints(records, line, snapFn) {
  const curbs = new Map();
  if (!Array.isArray(line) || line.length < 2) return curbs;
  for (const record of records ?? []) {
    if (!finite(record?.lat) || !finite(record?.lon) || record.id === undefined || record.id === null) continue;
    const snap = snapFn(record.lat, record.lon, line);
    if (snap) curbs.set(String(record.id), { lat: snap.lat, lon: snap.lon });
  }
  return curbs;
}
