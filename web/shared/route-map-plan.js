// What the route editor's map draws: Home and the visible stops with coordinates, the view that
// holds them, and the road-line request through them. Pure.

import { hasUsableCoordinates, isHomeUsable } from './route-stops.js';

export const HOME_COLOR = '#1d4ed8';
export const ROUTE_LINE_COLOR = '#3b82f6';
export const DEFAULT_CENTER = [43.79, -75.49];
export const DEFAULT_ZOOM = 13;

// stops: [{ id, lat, lon, ... }] in route order. The line runs Home → stops → Home; Home only
// when usable, the return leg only with at least two points.
export function roadLinePoints(home, stops) {
  const points = (stops ?? []).filter((s) => hasUsableCoordinates(s.lat, s.lon)).map((s) => [Number(s.lat), Number(s.lon)]);
  if (!isHomeUsable(home)) return points;
  const h = [Number(home.lat), Number(home.lon)];
  const line = [h, ...points];
  return line.length >= 2 ? [...line, h] : line;
}

// The OSRM route request for [lat, lon] points, or null below two points.
export function roadLineUrl(osrmUrl, points) {
  if (!osrmUrl || !Array.isArray(points) || points.length < 2) return null;
  const pairs = points.map(([lat, lon]) => `${lon},${lat}`).join(';');
  return `${String(osrmUrl).replace(/\/+$/, '')}/route/v1/driving/${pairs}?overview=full&geometries=geojson&continue_straight=true`;
}

// [lat, lon] pairs of an OSRM answer's first route, or null when it is not a usable "Ok".
export function roadLineFromAnswer(answer) {
  if (answer?.code !== 'Ok') return null;
  const coords = answer.routes?.[0]?.geometry?.coordinates;
  if (!Array.isArray(coords) || coords.length < 2) return null;
  return coords.map(([lon, lat]) => [lat, lon]);
}
