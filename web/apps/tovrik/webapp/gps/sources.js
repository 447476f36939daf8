// Which source feeds the intake: geolocation by default; a serial receiver replaces it while
// it is active and hands back when it ends.

import { startGpsTracking } from './geolocation.js';
import { tryAutoConnectSerialGps } from './serial-source.js';
import { wireConfigGpsSection } from './config-gps-section.js';

const SECOND_TRY_MS = 500;

export function startGpsSources() {
  startGpsTracking();
  tryAutoConnectSerialGps();
  setTimeout(tryAutoConnectSerialGps, SECOND_TRY_MS);
  wireConfigGpsSection();
}
