// Live route requests of the driver app to the OSRM server, and what their answers mean:
// a route, a routing failure (the server answered without one) or an offline failure (no answer
// that could be read).

const QUERY = 'overview=full&geometries=geojson&steps=true&annotations=true&continue_straight=true';

// Path and query for a route through `points` ({ lat, lon }). When the request starts at the
// vehicle and its heading is known, the first point carries a 30-degree bearing cone.
export function buildOsrmRoutePath(points, heading = null) {
  const coords = points.map((p) => `${p.lon},${p.lat}`).join(';');
  let query = QUERY;
  if (Number.isFinite(heading)) {
    const first = `${((Math.round(heading) % 360) + 360) % 360},30`;
    const bearings = [first, ...points.slice(1).map(() => '')].join(';');
    query += `&bearings=${encodeURIComponent(bearings)}`;
  }
  return `/route/v1/driving/${coords}?${query}`;
}

export function osrmRouteUrl(baseUrl, points, heading = null) {
  return `${String(baseUrl ?? '').replace(/\/+$/, '')}${buildOsrmRoutePath(points, heading)}`;
}

// { route } for a usable answer, else { failure: 'routing' }.
export function readOsrmAnswer(answer) {
  const route = answer?.code === 'Ok' && Array.isArray(answer.routes) ? answer.routes[0] : null;
  return route ? { route } : { failure: 'routing' };
}

// Fetches and classifies. `fetchFn` is the platform fetch (injected for tests).
export async function fetchOsrmRoute(baseUrl, points, heading, fetchFn = globalThis.fetch) {
  let answer;
  try {
    const response = await fetchFn(osrmRouteUrl(baseUrl, points, heading));
    answer = await response.json();
  } catch (err) {
    return { failure: 'offline', error: err };
  }
  return readOsrmAnswer(answer);
}
