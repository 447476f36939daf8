// The route response split for drawing: the current leg (solid) and every later leg (dashed),
// as [lat, lon] point lists. The per-leg lists are built once per response.

const legLists = new WeakMap();

// For each leg, the points of all its steps in order (points shared by consecutive steps stay
// doubled, so step start indices line up with the flattened leg).
export function legPointLists(routeData) {
  const legs = routeData?.legs;
  if (!Array.isArray(legs)) return [];
  let lists = legLists.get(legs);
  if (lists) return lists;
  lists = legs.map((leg) => {
    const points = [];
    for (const step of leg?.steps ?? []) {
      for (const c of step?.geometry?.coordinates ?? []) points.push([c[1], c[0]]);
    }
    return points;
  });
  legLists.set(legs, lists);
  return lists;
}

// Where each step of a leg starts in its flattened point list.
const stepStarts = new WeakMap();

export function legStepStarts(leg) {
  let starts = stepStarts.get(leg);
  if (starts) return starts;
  starts = [];
  let at = 0;
  for (const step of leg?.steps ?? []) {
    starts.push(at);
    at += step?.geometry?.coordinates?.length ?? 0;
  }
  stepStarts.set(leg, starts);
  return starts;
}

// { current, rest } for the leg at `legIndex`; the rest drops a leg's first point when it repeats
// the last point already joined.
const splits = new WeakMap();

export function splitRouteSegments(routeData, legIndex) {
  const lists = legPointLists(routeData);
  let byLeg = splits.get(lists);
  if (!byLeg) splits.set(lists, (byLeg = new Map()));
  if (byLeg.has(legIndex)) return byLeg.get(legIndex);
  const current = lists[legIndex] ?? [];
  const rest = [];
  for (let i = legIndex + 1; i < lists.length; i += 1) {
    const pts = lists[i];
    if (pts.length <= 1) continue;
    let from = 0;
    const last = rest[rest.length - 1];
    if (last && last[0] === pts[0][0] && last[1] === pts[0][1]) from = 1;
    for (let j = from; j < pts.length; j += 1) rest.push(pts[j]);
  }
  const split = { current, rest };
  byLeg.set(legIndex, split);
  return split;
}

// GeoJSON LineString of [lat, lon] points, or null for fewer than two.
export function lineFeature(points) {
  if (!Array.isArray(points) || points.length < 2) return null;
  return {
    type: 'Feature',
    properties: {},
    geometry: { type: 'LineString', coordinates: points.map((p) => [p[1], p[0]]) },
  };
}
