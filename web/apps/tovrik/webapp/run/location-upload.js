// Location uploads: the accepted fixes of a running route, sampled (every 15 s or 25 m, tighter
// while capturing), each kept in the device's GPS log and sent through _flushOrQueue.

import {
  buildLocationRow, haversineMeters, locationSamplingThresholds, newUuid, shouldRecordFix,
} from '../../../../shared/gps-recording.js';
import { appendGpsLog } from '../offline-store.js';
import { on, page } from '../page/state.js';
import { _flushOrQueue } from './run-data.js';
import { noteUploadedFix, sessionIdentity } from './route-session.js';

export const LOCATIONS_TABLE = 'map_truck_locations';

const last = { at: 0, lat: null, lon: null };
let lastAccepted = null;

// `force` skips sampling (after a reconnection the office sees the truck at once).
export async function uploadFix(fix, { force = false } = {}) {
  const session = page.routeSession;
  if (!page.routeStarted || !session || !page.recordingLeader) return;
  const { intervalMs, distanceM } = locationSamplingThresholds(Boolean(page.flags?.capture));
  if (!shouldRecordFix({ lastUploadAt: last.at, lastLat: last.lat, lastLon: last.lon, lat: fix.lat, lon: fix.lon, now: fix.time, intervalMs, distanceM, force })) return;
  const step = last.lat === null ? NaN : haversineMeters(last.lat, last.lon, fix.lat, fix.lon);
  Object.assign(last, { at: fix.time, lat: fix.lat, lon: fix.lon });
  const row = buildLocationRow({
    id: newUuid(),
    coords: { lat: fix.lat, lon: fix.lon, accuracy: fix.accuracy, speed: fix.speed, heading: fix.heading },
    identity: sessionIdentity(),
    sessionId: session.id,
    recordedAt: new Date(fix.time).toISOString(),
  });
  noteUploadedFix(step);
  try {
    await appendGpsLog(session.id, row);
  } catch (err) {
    console.warn('[driver] GPS log write failed:', err?.message ?? err);
  }
  await _flushOrQueue(LOCATIONS_TABLE, row);
}

export function wireLocationUploads() {
  on('fix-accepted', (fix) => {
    lastAccepted = fix;
    void uploadFix(fix);
  });
  on('reconnected', () => {
    if (lastAccepted) void uploadFix({ ...lastAccepted, time: Date.now() }, { force: true });
  });
}
