// How far the vehicle has come along the current leg, and the solid line of that leg from the
// vehicle onward. Legs are lists of [lat, lon] points. Progress only grows while the leg stays
// the same and a fix may snap only a little behind it or a window ahead, so a leg that runs into
// a dead end and back beside itself never jumps onto its return branch.

import { lineMetrics, projectPointOnSegment } from './route-geometry.js';

export const LEG_SEED_TIE_M = 30;
export const LEG_BACK_SLACK_M = 12;
export const LEG_FWD_WINDOW_M = 160;
export const LEG_ADVANCE_MERGE_ROUTE_M = 25;
export const LEG_ADVANCE_SKIP_ORIGIN_M = 40;

// The point `metres` along a [lat, lon] line, with its segment and the share of it.
export function pointAtDistAlong(line, metres) {
  if (!Array.isArray(line) || line.length === 0) return null;
  if (line.length === 1 || !(metres > 0)) return { point: [line[0][0], line[0][1]], segIndex: 0, t: 0 };
  const { along, total } = lineMetrics(line, 0);
  const last = line.length - 2;
  if (metres >= total) {
    const end = line[line.length - 1];
    return { point: [end[0], end[1]], segIndex: last, t: 1 };
  }
  let i = 0;
  while (i < last && along[i + 1] < metres) i += 1;
  const len = along[i + 1] - along[i];
  const t = len > 0 ? Math.min(1, Math.max(0, (metres - along[i]) / len)) : 0;
  const a = line[i];
  const b = line[i + 1];
  return { point: [a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])], segIndex: i, t };
}

// Projection of the position onto the line whose distance along lies in [min, max]; among those
// within 30 m of the closest one, the earliest. Without any in the window, the nearest anywhere.
export function snapLegForward(lat, lon, line, min = -Infinity, max = Infinity) {
  if (!Array.isArray(line) || line.length < 2) return null;
  const { along } = lineMetrics(line, 0);
  const projections = [];
  let nearest = null;
  let closestInWindow = Infinity;
  for (let i = 0; i + 1 < line.length; i += 1) {
    const a = line[i];
    const b = line[i + 1];
    const p = projectPointOnSegment(lat, lon, a[0], a[1], b[0], b[1]);
    const candidate = {
      lat: p.lat, lon: p.lon, segIndex: i, t: p.t, dist: p.dist,
      along: along[i] + p.t * (along[i + 1] - along[i]),
    };
    projections.push(candidate);
    if (!nearest || candidate.dist < nearest.dist) nearest = candidate;
    if (candidate.along >= min && candidate.along <= max && candidate.dist < closestInWindow) {
      closestInWindow = candidate.dist;
    }
  }
  if (closestInWindow === Infinity) return nearest;
  // Consecutive segments within the margin are one stretch of road (the end of one segment is
  // always nearly as close as the projection on the next); each stretch offers its closest
  // projection, and the earliest stretch wins.
  const threshold = closestInWindow + LEG_SEED_TIE_M;
  let stretchBest = null;
  for (const c of projections) {
    const inside = c.along >= min && c.along <= max && c.dist <= threshold;
    if (inside) {
      if (!stretchBest || c.dist < stretchBest.dist) stretchBest = c;
    } else if (stretchBest) {
      return stretchBest;
    }
  }
  return stretchBest;
}

// Where a vehicle that has just left a stop joins the new leg: past its first 40 m.
export function findLegMergeTarget(lat, lon, line) {
  if (!Array.isArray(line) || line.length < 2) return null;
  return snapLegForward(lat, lon, line, LEG_ADVANCE_SKIP_ORIGIN_M, Infinity);
}

function samePoint(a, b) {
  return a[0] === b[0] && a[1] === b[1];
}

function finish(points) {
  if (points.length >= 2 && samePoint(points[0], points[1])) points.shift();
  return points.length >= 2 ? points : null;
}

export class LegProgress {
  constructor() {
    this.advancingFromStop = false;
    this.reset();
  }

  // Seed again at the next use (route start, stop advance, a new route response).
  reset() {
    this.dirty = true;
    this.legIndex = null;
    this.along = 0;
  }

  seedIfNeeded(legIndex, lat, lon, leg) {
    if (!this.dirty && this.legIndex === legIndex) return;
    const snap = snapLegForward(lat, lon, leg);
    this.along = snap ? snap.along : 0;
    this.legIndex = legIndex;
    this.dirty = false;
  }

  // The current leg from the vehicle onward ([lat, lon] points), or null when nothing of it is
  // left to draw. `autoDrive` leaves the progress to the simulated car that moves it itself.
  clip(leg, legIndex, lat, lon, { autoDrive = false } = {}) {
    if (!Array.isArray(leg) || leg.length < 2) return null;
    if (this.advancingFromStop) {
      const merge = findLegMergeTarget(lat, lon, leg);
      const rest = merge ? [[merge.lat, merge.lon], ...leg.slice(merge.segIndex + 1)] : leg.slice(1);
      return finish([[lat, lon], ...rest]);
    }
    this.seedIfNeeded(legIndex, lat, lon, leg);
    if (!autoDrive) {
      const snap = snapLegForward(lat, lon, leg, this.along - LEG_BACK_SLACK_M, this.along + LEG_FWD_WINDOW_M);
      if (snap && snap.along > this.along) this.along = snap.along;
    }
    const at = pointAtDistAlong(leg, this.along);
    return finish([at.point, ...leg.slice(at.segIndex + 1)]);
  }
}
