// A long route over Monaco for the driver app's per-fix benchmarks: stops spread from a fixed
// seed, so every run drives the same route, there and back from one home, answered by
// tovrik-server's routing API with a full-structure response (one leg per stop).

export const MONACO_HOME = [7.4197, 43.7363]; // [lon, lat]

export function scatteredStops(n) {
  let seed = 42;
  const next = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const round = (x) => Number(x.toFixed(6));
  return Array.from({ length: n }, () => [round(7.409 + next() * 0.026), round(43.726 + next() * 0.02)]);
}

// `points`: [lon, lat] pairs; `extra`: more query text, starting with '&'. The first route.
export async function fetchRoute(origin, points, extra = '') {
  const url = `${origin}/osrm/route/v1/driving/${points.map((p) => p.join(',')).join(';')}`
    + `?overview=full&geometries=geojson&steps=true${extra}`;
  const response = await fetch(url);
  const body = await response.text();
  if (!response.ok) throw new Error(`route: HTTP ${response.status} ${body.slice(0, 200)}`);
  const answer = JSON.parse(body);
  if (answer.code !== 'Ok') throw new Error(`route: ${answer.code} ${answer.message ?? ''}`);
  return answer.routes[0];
}
