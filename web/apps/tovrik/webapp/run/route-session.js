// The route session's life on this page: opened (or resumed) at GO, counted by every uploaded
// fix, closed when the run ends or goes idle. The record lives in `page.routeSession`, mirrored in
// local storage so a reload resumes it; every change reaches the server through _flushOrQueue.
// Only one tab records: a tab opening a session claims it on the broadcast channel.

import {
  IDLE_CHECK_MS, SESSION_CHANNEL_NAME, SESSION_STORAGE_KEY, addUploadedFix, autoClosedRecord,
  canResumeSession, claimOutcome, closedRecord, isOpen, isSessionIdle, newSessionRecord,
  parseStoredSession, sessionRowFrom, staleSessionVerdict,
} from '../../../../shared/route-session.js';
import { applyPickupToSession } from '../../../../shared/driver-events.js';
import { newUuid } from '../../../../shared/gps-recording.js';
import { on, page } from '../page/state.js';
import { _flushOrQueue } from './run-data.js';

export const SESSIONS_TABLE = 'map_route_sessions';
const SESSION_WRITE_EVERY_N_FIXES = 10;

let channel = null;

function persist() {
  try {
    if (page.routeSession) localStorage.setItem(SESSION_STORAGE_KEY, JSON.stringify(page.routeSession));
    else localStorage.removeItem(SESSION_STORAGE_KEY);
  } catch { /* storage full or blocked: the server row still carries the run */ }
}

function writeSession() {
  if (page.routeSession) return _flushOrQueue(SESSIONS_TABLE, sessionRowFrom(page.routeSession));
  return Promise.resolve();
}

export function sessionIdentity() {
  return {
    driver_id: page.flags?.driverId ?? null,
    truck_id: page.flags?.truckId ?? null,
    route_number: page.routeNumber ?? page.flags?.routeNumber ?? null,
  };
}

function openSession() {
  const identity = sessionIdentity();
  const now = Date.now();
  const stored = page.routeSession ?? parseStoredSession(localStorage.getItem(SESSION_STORAGE_KEY));
  if (canResumeSession(stored, { truckId: identity.truck_id, routeNumber: identity.route_number, now })) {
    page.routeSession = stored;
  } else {
    if (isOpen(stored)) void closeWith(closedRecord(stored, 'abandoned', now));
    page.routeSession = newSessionRecord({
      id: newUuid(), identity, isSimulation: Boolean(page.flags?.simulation), now,
      totalStopsPlanned: Math.max(0, page.records.length - 1),
    });
  }
  page.recordingLeader = true;
  persist();
  channel?.postMessage({ claim: page.routeSession.id });
  return writeSession();
}

function closeWith(closed) {
  if (!closed) return Promise.resolve();
  return _flushOrQueue(SESSIONS_TABLE, sessionRowFrom(closed));
}

// Ends the page's run with one of 'completed', 'abandoned', 'auto_closed'.
export function endRouteSession(reason = 'completed') {
  const closed = reason === 'auto_closed' ? autoClosedRecord(page.routeSession) : closedRecord(page.routeSession, reason, Date.now());
  if (!closed) return Promise.resolve();
  page.routeSession = null;
  page.recordingLeader = false;
  persist();
  return closeWith(closed);
}

// One uploaded fix: count it and write the record every few fixes.
export function noteUploadedFix(stepMeters) {
  if (!isOpen(page.routeSession)) return;
  addUploadedFix(page.routeSession, { stepMeters, now: Date.now() });
  persist();
  if (page.routeSession.gps_fix_count % SESSION_WRITE_EVERY_N_FIXES === 0) void writeSession();
}

// A confirmed stop adds to the run's totals; kept locally, the server row gets them with the
// session's next write (at the latest when it closes).
export function notePickup(row) {
  if (!isOpen(page.routeSession)) return;
  page.routeSession = applyPickupToSession(page.routeSession, row);
  persist();
}

export function wireRouteSession() {
  page.routeSession = null;
  page.recordingLeader = false;
  // A run left open by an earlier page that went idle or crossed midnight ends now.
  const stored = parseStoredSession(localStorage.getItem(SESSION_STORAGE_KEY));
  const verdict = staleSessionVerdict(stored, Date.now());
  if (verdict) {
    const closed = verdict.action === 'auto_closed' ? autoClosedRecord(stored) : closedRecord(stored, 'abandoned', Date.now());
    try { localStorage.removeItem(SESSION_STORAGE_KEY); } catch { /* ignored */ }
    void closeWith(closed);
  }
  if (typeof BroadcastChannel === 'function') {
    channel = new BroadcastChannel(SESSION_CHANNEL_NAME);
    channel.onmessage = ({ data }) => {
      if (!data?.claim) return;
      const outcome = claimOutcome({ ownSessionId: page.routeSession?.id ?? null, claimedSessionId: data.claim });
      if (!outcome.leader) page.recordingLeader = false;
    };
  }
  on('route-started', () => void openSession());
  setInterval(() => {
    if (isSessionIdle(page.routeSession, Date.now())) void endRouteSession('auto_closed');
  }, IDLE_CHECK_MS);
  Object.assign(window, { endRouteSession });
}
