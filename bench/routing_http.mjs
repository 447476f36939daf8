// Prints tovrik-server's routing throughput over HTTP: a region of about 90,000 nodes (a street
// grid written as an OSM extract) is built with tovrik-cli, the server answers /osrm, and
// concurrent keep-alive clients ask for routes between random points (requests/s, p50/p99).
// Usage: node bench/routing_http.mjs [seconds, default 10] [clients, default 32]
// The binaries are TOVRIK_SERVER_BINARY and TOVRIK_CLI_BINARY (default build/...).
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { cli, startServer, tempDataDir } from '../tests/integration/support/harness.mjs';

const seconds = Number(process.argv[2] || 10);
const clients = Number(process.argv[3] || 32);
const side = 300;
const step = 0.0008;

// The grid as OSM XML: every fifth street primary, every seventh one-way.
function gridExtract() {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<osm version="0.6">'];
  const id = (r, c) => 1000000 + r * side + c;
  for (let r = 0; r < side; r++) {
    for (let c = 0; c < side; c++) {
      lines.push(`<node id="${id(r, c)}" lat="${(40 + r * step).toFixed(7)}" lon="${(-74 + c * step * 1.3).toFixed(7)}"/>`);
    }
  }
  let way = 1;
  for (const across of [true, false]) {
    for (let k = 0; k < side; k++) {
      lines.push(`<way id="${way++}">`);
      for (let i = 0; i < side; i++) lines.push(`<nd ref="${across ? id(k, i) : id(i, k)}"/>`);
      lines.push(`<tag k="highway" v="${k % 5 === 0 ? 'primary' : 'residential'}"/>`);
      if (k % 7 === 3) lines.push('<tag k="oneway" v="yes"/>');
      lines.push('</way>');
    }
  }
  lines.push('</osm>');
  return lines.join('\n');
}

const work = mkdtempSync(join(tmpdir(), 'tovrik-routing-http-'));
const extract = join(work, 'grid.osm');
writeFileSync(extract, gridExtract());
const regionDir = join(work, 'region');
let t0 = performance.now();
const built = cli(['region', 'build', '--osm', extract, '--out', regionDir, '--no-map']);
if (built.code !== 0) throw new Error(built.stderr);
console.log(`region build: ${JSON.parse(built.stdout).nodes} nodes in ${((performance.now() - t0) / 1000).toFixed(1)} s`);

const dataDir = tempDataDir();
const server = await startServer(dataDir, ['--region', regionDir]);
const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
const base = new URL(`${server.url}/osrm/route/v1/driving/`);

function randomPair() {
  const pt = () => `${(-74 + Math.random() * (side - 1) * step * 1.3).toFixed(6)},${(40 + Math.random() * (side - 1) * step).toFixed(6)}`;
  return `${base.pathname}${pt()};${pt()}?overview=false`;
}

function get(path) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: base.hostname, port: base.port, path, agent }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
  });
}

const latencies = [];
let failures = 0;
const end = performance.now() + seconds * 1000;
t0 = performance.now();
await Promise.all(
  Array.from({ length: clients }, async () => {
    while (performance.now() < end) {
      const start = performance.now();
      const status = await get(randomPair()).catch(() => 0);
      latencies.push(performance.now() - start);
      if (status !== 200) failures++;
    }
  }),
);
const elapsed = (performance.now() - t0) / 1000;
latencies.sort((a, b) => a - b);
const pct = (p) => latencies[Math.min(latencies.length - 1, Math.floor((p / 100) * latencies.length))].toFixed(2);
console.log(
  `HTTP route requests, ${clients} keep-alive clients, ${seconds} s: ${(latencies.length / elapsed).toFixed(0)} requests/s, ` +
    `p50 ${pct(50)} ms, p99 ${pct(99)} ms (${latencies.length} requests, ${failures} failed)`,
);
agent.destroy();
await server.stop();
rmSync(work, { recursive: true, force: true });
rmSync(dataDir, { recursive: true, force: true });
