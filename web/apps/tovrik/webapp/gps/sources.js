// Which source feeds the intake: geolocation by default; a serial receiver replaces it while
// it is active and hands back when it ends.

import { startGpsTracking } from './geolocation.js';

export function startGpsSources() {
  startGpsTracking();
}
