// The browser's positioning: the default source, cleared while a serial receiver feeds positions.

import { handleGpsPosition } from './position-intake.js';
import { gpsDiag } from './diagnostics.js';
import { emit } from '../page/state.js';

const WATCH_OPTIONS = { enableHighAccuracy: true, timeout: 30000, maximumAge: 2000 };
export const geo = { watchId: null };

// startGpsTracking: unless a watch runs.
export function startGpsTracking() {
  if (geo.watchId !== null || !navigator.geolocation) return;
  geo.watchId = navigator.geolocation.watchPosition(handleGpsPosition, (err) => {
    console.warn('[GPS] geolocation error:', err?.code, err?.message);
    gpsDiag.error(err?.code, err?.message);
    emit('gps-error');
  }, WATCH_OPTIONS);
}

export function stopGpsTracking() {
  if (geo.watchId === null) return;
  navigator.geolocation?.clearWatch(geo.watchId);
  geo.watchId = null;
}
