// The vertices of a wide line drawn straight into the map's WebGL frame: one quad per segment,
// widened on screen by the vertex shader, with round caps and joins cut by the fragment shader.
// Positions are Web Mercator units (0..1 over the world) taken from an origin at the line's first
// point, so float32 keeps centimetres at street zoom; the origin goes into the matrix instead.

import { mercatorX, mercatorY } from './web-mercator.js';

// Per vertex: the segment's two ends (x, y from the origin), then which end (-1 start, 1 end)
// and which side (-1, 1) the corner lies on.
export const FLOATS_PER_VERTEX = 6;
const CORNERS = [[-1, -1], [1, -1], [1, 1], [-1, -1], [1, 1], [-1, 1]];

// points: [lat, lon] pairs. Repeated and unusable points are skipped; fewer than two distinct
// points give no vertices.
export function lineMesh(points) {
  const xy = [];
  for (const p of points ?? []) {
    const lat = p?.[0];
    const lon = p?.[1];
    if (!Number.isFinite(lat) || !Number.isFinite(lon)) continue;
    const x = mercatorX(lon);
    const y = mercatorY(lat);
    const last = xy[xy.length - 1];
    if (last && last[0] === x && last[1] === y) continue;
    xy.push([x, y]);
  }
  if (xy.length < 2) return { origin: [0, 0], vertices: new Float32Array(0), count: 0 };
  const [ox, oy] = xy[0];
  const segments = xy.length - 1;
  const vertices = new Float32Array(segments * CORNERS.length * FLOATS_PER_VERTEX);
  let k = 0;
  for (let i = 0; i < segments; i += 1) {
    const ax = xy[i][0] - ox;
    const ay = xy[i][1] - oy;
    const bx = xy[i + 1][0] - ox;
    const by = xy[i + 1][1] - oy;
    for (const [end, side] of CORNERS) {
      vertices[k++] = ax;
      vertices[k++] = ay;
      vertices[k++] = bx;
      vertices[k++] = by;
      vertices[k++] = end;
      vertices[k++] = side;
    }
  }
  return { origin: [ox, oy], vertices, count: segments * CORNERS.length };
}

// matrix × translate(ox, oy, 0) for a column-major 4×4 matrix, worked in doubles so the large
// terms cancel before the result is cut to float32.
export function matrixFromOrigin(matrix, [ox, oy]) {
  const out = new Float32Array(16);
  for (let i = 0; i < 16; i += 1) out[i] = matrix[i];
  for (let row = 0; row < 4; row += 1) {
    out[12 + row] = matrix[row] * ox + matrix[4 + row] * oy + matrix[12 + row];
  }
  return out;
}
