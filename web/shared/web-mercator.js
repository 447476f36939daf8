// Web Mercator as fractions of the world square: x from the antimeridian eastwards, y from the
// north edge southwards, both 0..1. Latitudes beyond the square's edge are clamped to it.

const MAX_MERCATOR_LAT = 85.051129;

export function mercatorX(lon) {
  return (lon + 180) / 360;
}

export function mercatorY(lat) {
  const clamped = Math.max(-MAX_MERCATOR_LAT, Math.min(MAX_MERCATOR_LAT, lat));
  const phi = (clamped * Math.PI) / 180;
  return (1 - Math.log(Math.tan(Math.PI / 4 + phi / 2)) / Math.PI) / 2;
}
