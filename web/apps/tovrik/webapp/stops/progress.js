// Saved progress ("tovrik_progress"): the cursor and the serviced set, so a reload mid-run
// resumes where the driver was. Never in simulation: an admin's simulated run must not overwrite
// a real driver's place, and simulated runs always start fresh.

import {
  PROGRESS_STORAGE_KEY,
  buildProgressPayload,
  parseProgressPayload,
  restoreProgress,
} from '../../../../shared/any-order-nav.js';
import { haversineMeters } from '../../../../shared/gps-recording.js';
import { page } from '../page/state.js';
import { getDisplayList } from './run-list.js';

const simulated = () => Boolean(page.flags?.simulation);

// _persistProgress
export function persistProgress() {
  if (simulated() || page.routeNumber === null || page.routeNumber === undefined) return;
  try {
    localStorage.setItem(PROGRESS_STORAGE_KEY, JSON.stringify(buildProgressPayload({
      routeNumber: page.routeNumber,
      currentStopIndex: page.cursor,
      routeStarted: page.routeStarted,
      servicedStopIds: page.serviced,
    })));
  } catch {
    // without storage the run lives in memory
  }
}

export function clearPersistedProgress() {
  try {
    localStorage.removeItem(PROGRESS_STORAGE_KEY);
  } catch {
    // nothing saved then either
  }
}

// _readPersistedProgress: a payload rejected for this route is removed.
export function readPersistedProgress() {
  if (simulated()) return null;
  let text = null;
  try {
    text = localStorage.getItem(PROGRESS_STORAGE_KEY);
  } catch {
    return null;
  }
  if (text === null) return null;
  let data = null;
  try {
    data = JSON.parse(text);
  } catch {
    data = null;
  }
  const parsed = parseProgressPayload(data, page.routeNumber);
  if (!parsed) clearPersistedProgress();
  return parsed;
}

// At route load: resume the cursor and serviced set, or drop a payload that does not qualify.
// The route is not restarted; GO continues from here.
export function restorePersistedProgress() {
  if (simulated()) return;
  const parsed = readPersistedProgress();
  if (!parsed) return;
  const [lat, lon] = page.lastPosition ?? [];
  const position = Number.isFinite(lat) ? { lat, lon } : null;
  const result = restoreProgress({ parsed, displayList: getDisplayList(), position, distanceFn: haversineMeters });
  if (!result.resume) {
    clearPersistedProgress();
    return;
  }
  page.serviced = result.servicedIds;
  page.cursor = result.cursor;
}
