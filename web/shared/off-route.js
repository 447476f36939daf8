// What one accepted fix means for the route line while a route runs: nothing, a periodic refresh,
// a re-plan because no line is held, a reroute because the truck left the line, or a reroute
// because it drives along the line the wrong way. The caller acts on the answer; the cool-downs
// and the wrong-way counter live in the state object passed in.

import { bearingAlongSnappedRoute, headingDelta, snapToRoute } from './route-geometry.js';

export const OFF_ROUTE_THRESHOLD = 80; // m
export const REROUTE_COOLDOWN = 10000; // ms
export const LIVE_ROUTE_REFRESH_INTERVAL = 30000; // ms
export const WRONG_WAY_DELTA_DEG = 120;
export const WRONG_WAY_HOLD_TICKS = 5;
export const WRONG_WAY_COOLDOWN = 30000; // ms
export const WRONG_WAY_MIN_SPEED = 1.5; // m/s: below it the heading is noise
export const WRONG_WAY_PROXIMITY_M = 60;

// `now`: when the route started (the first periodic refresh falls due 30 s later).
export function createRerouteState(now = 0) {
  return { lastRerouteAt: 0, lastRefreshAt: now, lastWrongWayAt: 0, wrongWayCount: 0 };
}

// fix: { lat, lon, heading (deg or null), speed (m/s or null), now (ms) }
// line: the held route's whole geometry as [lon, lat] points, or null.
// Gives { action, ... }: 'none', 'refresh', 'replan' (no line held), 'wrong-way' or 'off-route'
// (both with the bearing to route from and a log message).
export function checkOffRoute(state, fix, line, { localRerouteActive = false } = {}) {
  const { lat, lon, now } = fix;
  const heading = Number.isFinite(fix.heading) ? fix.heading : null;
  if (!Array.isArray(line) || line.length < 2) {
    if (now - state.lastRerouteAt > REROUTE_COOLDOWN) {
      state.lastRerouteAt = now;
      state.lastRefreshAt = now;
      return { action: 'replan' };
    }
    return { action: 'none' };
  }

  const snap = snapToRoute(lat, lon, line);
  const distance = snap.distFromRoute;

  if (heading !== null && fix.speed > WRONG_WAY_MIN_SPEED && distance < WRONG_WAY_PROXIMITY_M) {
    const along = bearingAlongSnappedRoute(lat, lon, line, snap);
    const delta = along === null ? 0 : headingDelta(heading, along);
    state.wrongWayCount = delta > WRONG_WAY_DELTA_DEG ? state.wrongWayCount + 1 : 0;
    if (state.wrongWayCount >= WRONG_WAY_HOLD_TICKS && now - state.lastWrongWayAt > WRONG_WAY_COOLDOWN) {
      state.lastWrongWayAt = now;
      state.lastRerouteAt = now;
      state.lastRefreshAt = now;
      state.wrongWayCount = 0;
      return {
        action: 'wrong-way',
        bearing: heading,
        distance,
        message: `Wrong-way detected (delta=${Math.round(delta)} deg) - rerouting from heading ${Math.round(heading)}`,
      };
    }
  } else {
    state.wrongWayCount = 0;
  }

  if (distance > OFF_ROUTE_THRESHOLD && now - state.lastRerouteAt > REROUTE_COOLDOWN) {
    state.lastRerouteAt = now;
    state.lastRefreshAt = now;
    const reason = localRerouteActive ? 'Off local reroute' : 'Off route';
    return {
      action: 'off-route',
      bearing: heading,
      distance,
      message: `${reason} by ${Math.round(distance)}m - re-routing from current position`,
    };
  }

  if (now - state.lastRefreshAt > LIVE_ROUTE_REFRESH_INTERVAL) {
    state.lastRefreshAt = now;
    state.lastRerouteAt = now;
    return { action: 'refresh' };
  }
  return { action: 'none', distance };
}
