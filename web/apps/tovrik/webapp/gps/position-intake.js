// handleGpsPosition: the one intake of every position source (geolocation, host serial, Web
// Serial). It filters, writes the texts, hands the fix on, then moves the truck and the camera.

import { effectiveSpeed, fixVerdict, GPS_ACCURACY_THRESHOLD } from '../../../../shared/gps-recording.js';
import { emit, page } from '../page/state.js';
import { fix, maybeUpdateWeather, refreshGpsStatus, setSpeedTexts, showHud, updateStopHud } from '../map/heads-up.js';
import { placeUserMarker, turnUserMarker } from '../map/markers.js';
import { setDrivePerspective, setFollowView, view } from '../map/camera.js';
import { changeMap } from '../map/map-hold.js';
import { gpsDiag } from './diagnostics.js';

const MOVING_MPS = 0.5;
let lastAccepted = null; // { lat, lon, time }
let lastHeading = null;
let routeCourse = null; // the re-routing module sets the course along the route line

export function setRouteCourse(fn) {
  routeCourse = fn;
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function handleGpsPosition(position) {
  if (page.flags?.simulation && page.simulationActive) return;
  const c = position?.coords ?? {};
  const lat = num(c.latitude);
  const lon = num(c.longitude);
  if (lat === null || lon === null) return;
  const now = Date.now();
  const deviceHeading = num(c.heading);
  const deviceSpeed = num(c.speed);
  fix.lastFixAt = now;
  fix.accuracy = num(c.accuracy);
  fix.speed = effectiveSpeed({ deviceSpeed, lat, lon, time: now, lastAccepted });
  gpsDiag.recordRaw({ lat, lon, accuracy: fix.accuracy, speed: fix.speed, heading: deviceHeading, time: now });

  const verdict = fixVerdict({ accuracy: fix.accuracy, time: now, lastAcceptedAt: lastAccepted?.time });
  if (verdict === 'skip-accuracy') {
    console.log(`GPS skip: accuracy ${Math.round(fix.accuracy)}m > ${GPS_ACCURACY_THRESHOLD}m`);
    gpsDiag.countSkipped();
    return;
  }
  if (verdict === 'skip-rate') return;

  gpsDiag.countAccepted();
  page.lastPosition = [lat, lon];
  view.firstFramingDone = true;

  let course = null;
  if (deviceHeading !== null && deviceSpeed !== null && deviceSpeed > MOVING_MPS) course = deviceHeading;
  else if (page.routeStarted && routeCourse) course = routeCourse(lat, lon);
  if (course === null || course === undefined) course = lastHeading;
  if (course !== null && course !== undefined) lastHeading = course;
  fix.heading = lastHeading;
  setSpeedTexts(fix.speed, deviceHeading);

  lastAccepted = { lat, lon, time: now };
  refreshGpsStatus();
  showHud(false);
  updateStopHud();
  maybeUpdateWeather(lat, lon);
  // Arrival, directions, off-route, sampling and capture status listen here; one that asks for
  // a detour holds the truck's move below, so both show in one frame.
  emit('fix-accepted', { lat, lon, accuracy: fix.accuracy, speed: fix.speed, heading: lastHeading, time: now, position });
  changeMap('truck', () => moveTruck(lat, lon, course));
}

function moveTruck(lat, lon, course) {
  const known = course !== null && course !== undefined;
  placeUserMarker(lat, lon);
  if (known) turnUserMarker(course);
  if (view.mode === 'auto') {
    setFollowView(lat, lon);
    if (known) view.targetBearing = course;
  }
  setDrivePerspective(view.mode === 'auto');
}
