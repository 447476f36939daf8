// Prints the map part of the Monaco region: its build time through tovrik-cli (routing and map
// separately), and tovrik-server's vector tile throughput over HTTP, with concurrent keep-alive
// clients asking for the region's tiles at zooms 8 to 14 (gzip accepted), a tenth of them
// outside the data (204).
// Usage: node bench/map_tiles_http.mjs [seconds, default 10] [clients, default 32]
// The binaries are TOVRIK_SERVER_BINARY and TOVRIK_CLI_BINARY (default build/...).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { cli, startServer, tempDataDir } from '../tests/integration/support/harness.mjs';
import { tilesForBbox } from '../web/shared/sync.js';

const seconds = Number(process.argv[2] || 10);
const clients = Number(process.argv[3] || 32);
const extract = new URL('../tests/fixtures/osm/monaco.osm.gz', import.meta.url).pathname;

const work = mkdtempSync(join(tmpdir(), 'tovrik-map-bench-'));
const regionDir = join(work, 'monaco');
let t0 = performance.now();
let built = cli(['region', 'build', '--osm', extract, '--out', regionDir, '--no-map']);
if (built.code !== 0) throw new Error(built.stderr);
const routingSeconds = (performance.now() - t0) / 1000;
t0 = performance.now();
built = cli(['region', 'build', '--osm', extract, '--out', regionDir]);
if (built.code !== 0) throw new Error(built.stderr);
const wholeSeconds = (performance.now() - t0) / 1000;
console.log(`Monaco region build: ${wholeSeconds.toFixed(1)} s in all (routing alone ${routingSeconds.toFixed(1)} s)`);

const dataDir = tempDataDir();
const server = await startServer(dataDir, ['--region', regionDir]);
const base = new URL(server.url);
const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
const box = { west: 7.40, south: 43.715, east: 7.445, north: 43.76 };
const inside = [...tilesForBbox(box)].map(([z, x, y]) => `/planet/${z}/${x}/${y}.pbf`);
const outside = Array.from({ length: 50 }, (_, i) => `/planet/14/${i}/${i}.pbf`);

function get(path) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: base.hostname, port: base.port, path, agent, headers: { 'Accept-Encoding': 'gzip' } }, (res) => {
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
  Array.from({ length: clients }, async (_, c) => {
    for (let i = c; performance.now() < end; i += clients) {
      const path = i % 10 === 9 ? outside[i % outside.length] : inside[i % inside.length];
      const start = performance.now();
      const status = await get(path).catch(() => 0);
      latencies.push(performance.now() - start);
      if (status !== 200 && status !== 204) failures++;
    }
  }),
);
const elapsed = (performance.now() - t0) / 1000;
latencies.sort((a, b) => a - b);
const pct = (p) => latencies[Math.min(latencies.length - 1, Math.floor((p / 100) * latencies.length))].toFixed(2);
console.log(
  `HTTP tile requests, ${clients} keep-alive clients, ${seconds} s: ${(latencies.length / elapsed).toFixed(0)} tiles/s, ` +
    `p50 ${pct(50)} ms, p99 ${pct(99)} ms (${latencies.length} requests over ${inside.length} tiles, ${failures} failed)`,
);
agent.destroy();
await server.stop();
rmSync(work, { recursive: true, force: true });
rmSync(dataDir, { recursive: true, force: true });
