// A solid route line drawn by the page into the map's own frame. A line written to a GeoJSON
// source shows only after the map's worker has cut it into tiles and the map has drawn a frame
// for each step; this one is a vertex buffer filled at once, so a line written at a fix shows in
// the very next frame, together with the camera's move. Round caps and joins, like the map's.

import { FLOATS_PER_VERTEX, lineMesh, matrixFromOrigin } from '../../../../shared/line-mesh.js';

const VERTEX_SHADER = `
attribute vec2 a_from;
attribute vec2 a_to;
attribute vec2 a_corner;
uniform mat4 u_matrix;
uniform vec2 u_viewport;
uniform float u_reach;
uniform float u_near;
varying vec2 v_pos;
varying vec2 v_from;
varying vec2 v_to;
void main() {
  vec4 a = u_matrix * vec4(a_from, 0.0, 1.0);
  vec4 b = u_matrix * vec4(a_to, 0.0, 1.0);
  if (a.w < u_near && b.w < u_near) {
    v_pos = vec2(0.0); v_from = vec2(0.0); v_to = vec2(0.0);
    gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
    return;
  }
  // A segment reaching behind the camera is cut at the near plane before it is widened.
  if (a.w < u_near) a = mix(a, b, (u_near - a.w) / (b.w - a.w));
  else if (b.w < u_near) b = mix(b, a, (u_near - b.w) / (a.w - b.w));
  vec2 sa = (a.xy / a.w * 0.5 + 0.5) * u_viewport;
  vec2 sb = (b.xy / b.w * 0.5 + 0.5) * u_viewport;
  vec2 d = sb - sa;
  float len = length(d);
  vec2 along = len > 0.0001 ? d / len : vec2(1.0, 0.0);
  vec2 across = vec2(-along.y, along.x);
  vec2 p = (a_corner.x < 0.0 ? sa : sb) + (along * a_corner.x + across * a_corner.y) * u_reach;
  v_pos = p;
  v_from = sa;
  v_to = sb;
  gl_Position = vec4(p / u_viewport * 2.0 - 1.0, 0.0, 1.0);
}`;

// Keeps the pixels within half the width of the segment: a capsule, so neighbours meet round.
const FRAGMENT_SHADER = `
precision highp float;
uniform vec4 u_color;
uniform float u_half;
varying vec2 v_pos;
varying vec2 v_from;
varying vec2 v_to;
void main() {
  vec2 ab = v_to - v_from;
  float t = clamp(dot(v_pos - v_from, ab) / max(dot(ab, ab), 0.000001), 0.0, 1.0);
  float dist = length(v_pos - v_from - ab * t);
  float alpha = clamp(u_half - dist + 0.5, 0.0, 1.0);
  if (alpha <= 0.0) discard;
  gl_FragColor = u_color * alpha;
}`;

function compile(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(`route line shader: ${gl.getShaderInfoLog(shader)}`);
  return shader;
}

// One program per WebGL context, built at the first line to draw: a layer that never draws (the
// offline line, mostly) costs no shader compile, and the two layers share one.
const programs = new WeakMap();

// A context whose compiler refuses the shaders gets none, and the rest of the map still draws.
function programFor(gl) {
  if (programs.has(gl)) return programs.get(gl);
  let built = null;
  try {
    built = buildProgram(gl);
  } catch (err) {
    console.warn('[driver] route line not drawn:', err.message);
  }
  programs.set(gl, built);
  return built;
}

function buildProgram(gl) {
  const program = gl.createProgram();
  const vs = compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER);
  const fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER);
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  gl.deleteShader(vs);
  gl.deleteShader(fs);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(`route line program: ${gl.getProgramInfoLog(program)}`);
  const u = (name) => gl.getUniformLocation(program, name);
  return {
    program,
    attributes: ['a_from', 'a_to', 'a_corner'].map((name) => gl.getAttribLocation(program, name)),
    uniforms: { matrix: u('u_matrix'), viewport: u('u_viewport'), reach: u('u_reach'), near: u('u_near'), color: u('u_color'), half: u('u_half') },
  };
}

// '#rrggbb' and an opacity as premultiplied RGBA.
function premultiplied(hex, opacity) {
  const n = Number.parseInt(hex.slice(1), 16);
  return [((n >> 16) & 255) / 255 * opacity, ((n >> 8) & 255) / 255 * opacity, (n & 255) / 255 * opacity, opacity];
}

export class SolidLineLayer {
  // width in CSS pixels, as a map line's 'line-width'.
  constructor(id, { color, width, opacity = 1 }) {
    this.id = id;
    this.type = 'custom';
    this.renderingMode = '2d';
    this.color = premultiplied(color, opacity);
    this.width = width;
    this.points = [];
    this.mesh = lineMesh([]);
    this.uploaded = false;
    this.written = 0; // writes so far
    this.drawn = 0; // the write the last frame showed
    this.map = null;
    this.vao = null;
    this.buffer = null;
  }

  // points: [lat, lon] pairs.
  setPoints(points) {
    this.points = points ?? [];
    this.mesh = lineMesh(this.points);
    this.uploaded = false;
    this.written += 1;
    this.map?.triggerRepaint();
  }

  // Whether the last frame drew the line as last written.
  isDrawn() {
    return this.drawn === this.written;
  }

  onAdd(map) {
    this.map = map;
  }

  onRemove(map, gl) {
    if (this.vao) gl.deleteVertexArray(this.vao);
    if (this.buffer) gl.deleteBuffer(this.buffer);
    this.vao = null;
    this.buffer = null;
    this.map = null;
  }

  // The layer's buffer and how the program reads it, made at its first draw.
  prepare(gl, attributes) {
    this.buffer = gl.createBuffer();
    this.vao = gl.createVertexArray();
    gl.bindVertexArray(this.vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    const stride = FLOATS_PER_VERTEX * 4;
    attributes.forEach((location, k) => {
      gl.enableVertexAttribArray(location);
      gl.vertexAttribPointer(location, 2, gl.FLOAT, false, stride, k * 8);
    });
    gl.bindVertexArray(null);
    this.uploaded = false;
  }

  render(gl, args) {
    const { count, origin, vertices } = this.mesh;
    const built = count > 0 ? programFor(gl) : null;
    if (built) {
      const { program, attributes, uniforms } = built;
      if (!this.vao) this.prepare(gl, attributes);
      if (!this.uploaded) {
        gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
        gl.bufferData(gl.ARRAY_BUFFER, vertices, gl.DYNAMIC_DRAW);
        this.uploaded = true;
      }
      const ratio = this.map.getPixelRatio();
      const half = (this.width / 2) * ratio;
      gl.useProgram(program);
      gl.uniformMatrix4fv(uniforms.matrix, false, matrixFromOrigin(args.defaultProjectionData.mainMatrix, origin));
      gl.uniform2f(uniforms.viewport, gl.drawingBufferWidth, gl.drawingBufferHeight);
      gl.uniform1f(uniforms.half, half);
      gl.uniform1f(uniforms.reach, half + 1);
      gl.uniform1f(uniforms.near, args.nearZ);
      gl.uniform4fv(uniforms.color, this.color);
      gl.disable(gl.DEPTH_TEST);
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
      gl.bindVertexArray(this.vao);
      gl.drawArrays(gl.TRIANGLES, 0, count);
      gl.bindVertexArray(null);
    }
    this.drawn = this.written;
  }
}
