// The line drawn when no route can be had: the stored session copy from the vehicle onward when
// the vehicle is on it, else a straight line to the target. [lat, lon] points out.

import { getDistanceMeters, snapToRoute } from './route-geometry.js';

export const OFFLINE_SNAP_MAX_M = 200;

// position: [lat, lon]; target: { lat, lon } or null; copyCoords: the session copy's [lon, lat]
// geometry or null. Gives { current, remainder, fromCopy, straightM }.
export function planOfflineFallback(position, target, copyCoords) {
  const [lat, lon] = position;
  if (Array.isArray(copyCoords) && copyCoords.length >= 2) {
    const at = snapToRoute(lat, lon, copyCoords);
    if (at && at.distFromRoute <= OFFLINE_SNAP_MAX_M) {
      const last = copyCoords.length - 2;
      let end = last;
      if (target && Number.isFinite(target.lat) && Number.isFinite(target.lon)) {
        const to = snapToRoute(target.lat, target.lon, copyCoords);
        if (to.segIndex >= at.segIndex) end = to.segIndex;
      }
      const current = [[at.lat, at.lon]];
      for (let i = at.segIndex + 1; i <= end + 1; i += 1) current.push([copyCoords[i][1], copyCoords[i][0]]);
      const remainder = [];
      for (let i = end + 1; i < copyCoords.length; i += 1) remainder.push([copyCoords[i][1], copyCoords[i][0]]);
      if (current.length >= 2) {
        return { current, remainder: remainder.length >= 2 ? remainder : [], fromCopy: true, straightM: null };
      }
    }
  }
  if (!target || !Number.isFinite(target.lat) || !Number.isFinite(target.lon)) {
    return { current: [], remainder: [], fromCopy: false, straightM: null };
  }
  return {
    current: [[lat, lon], [target.lat, target.lon]],
    remainder: [],
    fromCopy: false,
    straightM: getDistanceMeters(lat, lon, target.lat, target.lon),
  };
}
