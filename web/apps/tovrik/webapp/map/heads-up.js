// The metric texts of the directions bar and the heads-up overlay: speed, heading, GPS status,
// stop progress and weather.

import {
  gpsStatusText,
  headingText,
  speedText,
  stopProgressText,
  weatherRequestUrl,
  weatherText,
  WEATHER_INTERVAL_MS,
} from '../../../../shared/driven-map-view.js';
import { formatWaypointLabel } from '../../../../shared/driver-route.js';
import { el, page, setText } from '../page/state.js';

const GPS_STATUS_REFRESH_MS = 1000;

// Kept by the position intake.
export const fix = { lastFixAt: 0, accuracy: null, speed: null, heading: null };
const weather = { text: '--', askedAt: 0, pending: false };

export function refreshGpsStatus() {
  const text = gpsStatusText({ lastFixAt: fix.lastFixAt, accuracy: fix.accuracy, now: Date.now() });
  setText('nav-gps', text);
  setText('hud-gps', text);
}

export function startGpsStatusTimer() {
  setInterval(refreshGpsStatus, GPS_STATUS_REFRESH_MS);
}

export function setSpeedTexts(speedMps, headingDeg) {
  const speed = speedText(speedMps);
  setText('speed', speed);
  setText('nav-speed', speed);
  setText('hud-speed', speed);
  const heading = headingText(headingDeg);
  setText('nav-heading', heading);
  setText('hud-heading', heading);
}

// updateStopHud
export function updateStopHud() {
  const text = stopProgressText({ started: page.routeStarted, records: page.records, cursor: page.cursor, label: formatWaypointLabel });
  setText('nav-stop', text);
  setText('hud-stop', text);
}

export function showHud(shown) {
  el('drive-hud').hidden = !shown;
}

// maybeUpdateWeather: at most one forecast request per ten minutes; failures keep the old text.
export async function maybeUpdateWeather(lat, lon) {
  setText('nav-weather', weather.text);
  const base = page.config?.weatherUrl;
  const now = Date.now();
  if (!base || weather.pending || (weather.askedAt && now - weather.askedAt < WEATHER_INTERVAL_MS)) return;
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return;
  weather.askedAt = now;
  weather.pending = true;
  try {
    const response = await fetch(weatherRequestUrl(base, lat, lon));
    const text = response.ok ? weatherText(await response.json()) : null;
    if (text) {
      weather.text = text;
      setText('nav-weather', text);
    }
  } catch {
    // Best effort: the old text stays.
  } finally {
    weather.pending = false;
  }
}

export function wireHud({ collapseSidebar }) {
  el('drive-panel-toggle').addEventListener('click', () => collapseSidebar());
}
