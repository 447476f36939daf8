// The next manoeuvre on the current leg, its distance, the one after it, and what is left to the
// stop, for a position. Null means the directions bar shows its default face.

import { getDistanceMeters, lineMetrics, snapToRoute } from './route-geometry.js';
import { legPointLists, legStepStarts } from './route-segments.js';
import { formatManeuver } from './turn-text.js';

function stepType(step) {
  return step?.maneuver?.type;
}

// routeData: OSRM route; legIndex: the current leg; speed in m/s or null.
export function computeDirections(routeData, legIndex, lat, lon, speed = null) {
  const leg = routeData?.legs?.[legIndex];
  const steps = leg?.steps;
  if (!Array.isArray(steps) || steps.length === 0) return null;
  const line = legPointLists(routeData)[legIndex];
  if (!line || line.length < 2 || !Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  const starts = legStepStarts(leg);
  const snap = snapToRoute(lat, lon, line, 0);
  const { along, total } = lineMetrics(line, 0);

  let current = 0;
  for (let i = 0; i < starts.length; i += 1) if (starts[i] <= snap.segIndex) current = i;

  let next = -1;
  for (let i = current + 1; i < steps.length; i += 1) {
    if (stepType(steps[i]) !== 'arrive') {
      next = i;
      break;
    }
  }
  if (next < 0 && stepType(steps[steps.length - 1]) === 'arrive') next = steps.length - 1;
  if (next < 0) next = Math.min(current + 1, steps.length - 1);
  const nextStep = steps[next];
  const nextStart = Math.min(starts[next], line.length - 1);

  let metres = Math.max(0, along[nextStart] - snap.distAlongRoute);
  const loc = nextStep?.maneuver?.location;
  if (snap.segIndex >= nextStart && Array.isArray(loc) && loc.length >= 2) {
    metres = getDistanceMeters(lat, lon, loc[1], loc[0]);
  }

  const { icon, text } = formatManeuver(
    stepType(nextStep) || 'continue',
    nextStep?.maneuver?.modifier || '',
    nextStep?.name ?? '',
    steps[current]?.name ?? '',
  );

  let then = null;
  for (let i = next + 1; i < steps.length; i += 1) {
    if (stepType(steps[i]) === 'arrive') continue;
    const f = formatManeuver(stepType(steps[i]) || 'continue', steps[i]?.maneuver?.modifier || '',
      steps[i]?.name ?? '', nextStep?.name ?? '');
    const thenStart = Math.min(starts[i], line.length - 1);
    then = { icon: f.icon, text: f.text, metres: Math.max(0, along[thenStart] - along[nextStart]) };
    break;
  }

  const remainingM = Math.max(0, total - snap.distAlongRoute);
  let etaS = null;
  if (speed > 1) etaS = remainingM / speed;
  else if (typeof leg.duration === 'number' && Number.isFinite(leg.duration) && leg.distance > 0) {
    etaS = (remainingM / leg.distance) * leg.duration;
  }

  return { icon, text, metres, then, remainingM, etaS, legIndex, stepIndex: next, snap };
}
