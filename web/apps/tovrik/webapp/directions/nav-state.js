// What the directions modules share: the local reroute, leg progress, the reroute cool-downs, the
// truck's last heading and speed, and the order in which route answers were asked for.

import { LegProgress } from '../../../../shared/leg-progress.js';
import { createRerouteState } from '../../../../shared/off-route.js';
import { currentLegIndex } from '../../../../shared/route-plan.js';
import { page } from '../page/state.js';
import { displayList } from '../ui/stop-list.js';

export const nav = {
  local: { active: false, inFlight: false, displaced: null },
  legProgress: new LegProgress(),
  reroute: createRerouteState(),
  lastHeading: null,
  lastSpeed: null,
  requestSeq: 0, // every live or loop request takes the next number
  adoptedSeq: 0, // the newest request whose answer was adopted: older answers are ignored
};

export const currentDisplayList = () => displayList(page.records);

export function clampedCursor(list) {
  const c = Number.isFinite(page.cursor) ? Math.trunc(page.cursor) : 0;
  return Math.min(Math.max(c, 0), Math.max(list.length - 1, 0));
}

export function currentLeg() {
  return currentLegIndex({
    routeData: page.routeData,
    displayListLength: currentDisplayList().length,
    started: page.routeStarted,
    cursor: page.cursor,
  });
}

// The stop the driver is guided to: record cursor + 1 while stops remain, else home.
export function targetRecord() {
  const stops = page.records.length - 1;
  if (page.cursor < stops) return page.records[page.cursor + 1] ?? null;
  return page.records[0] ?? null;
}
