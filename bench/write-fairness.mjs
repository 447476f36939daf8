// One team imports as fast as it can (insert requests of --max-write-rows rows, the most one
// request may carry, from several clients) while another team's trucks send their fixes.
// Prints how long the fixes wait beside the import, and the import's own pace.
// Usage: node bench/write-fairness.mjs [--seconds 20] [--importers 2] [--rows 10000] [--trucks 50]
// The server binary is TOVRIK_SERVER_BINARY (default build/tovrik-server).
import { randomUUID } from 'node:crypto';
import { Agent, request } from 'node:http';
import { startServer, tempDataDir, addTeam, client } from '../tests/integration/support/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const seconds = arg('seconds', 20);
const importers = arg('importers', 2);
const rowsPerRequest = arg('rows', 10000);
const trucks = arg('trucks', 50);

const cleanups = [];
const dataDir = tempDataDir({ after: (f) => cleanups.push(f) });
addTeam(dataDir, 'importer', 'Importer', 'import-pass');
addTeam(dataDir, 'fleet', 'Fleet', 'fleet-pass');
const server = await startServer(dataDir, ['--max-write-rows', String(rowsPerRequest)]);
const { hostname, port } = new URL(server.url);
const login = async (name, password) => (await client(server).rpc('team_login', { p_login_name: name, p_password: password })).data;
const importer = await login('importer', 'import-pass');
const fleet = await login('fleet', 'fleet-pass');

function post(agent, token, path, body, prefer) {
  const t0 = performance.now();
  return new Promise((resolve) => {
    const req = request({
      host: hostname, port, method: 'POST', path, agent,
      headers: { apikey: server.anonKey, 'x-team-token': token, 'content-type': 'application/json', prefer },
    }, (res) => {
      res.resume();
      res.on('end', () => resolve({ ok: res.statusCode < 300, ms: performance.now() - t0 }));
    });
    req.on('error', () => resolve({ ok: false, ms: performance.now() - t0 }));
    req.end(body);
  });
}

const end = performance.now() + seconds * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const imports = [];
const fixes = [];
let failed = 0;

async function importLoop(n) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  // One body, sent over and over (the server gives each row a new id): building it anew would
  // hold up this process's trucks, not the server.
  const body = JSON.stringify(Array.from({ length: rowsPerRequest }, (_, i) => ({
    name: `Customer ${n}-${i}`, phone: `+377 93 ${String(i).padStart(6, '0')}`, notes: 'imported',
  })));
  while (performance.now() < end) {
    const r = await post(agent, importer.token, '/rest/v1/map_customers', body, 'return=minimal');
    if (r.ok) imports.push(r.ms);
    else failed++;
  }
  agent.destroy();
}

async function truck() {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const truckId = randomUUID();
  await sleep(Math.random() * 1000);
  while (performance.now() < end) {
    const started = performance.now();
    const body = JSON.stringify({ id: randomUUID(), truck_id: truckId, lat: 43.73, lon: 7.42, recorded_at: new Date().toISOString() });
    const r = await post(agent, fleet.token, '/rest/v1/map_truck_locations', body, 'return=minimal');
    if (r.ok) fixes.push(r.ms);
    else failed++;
    await sleep(Math.max(0, 1000 - (performance.now() - started)));
  }
  agent.destroy();
}

console.log(`write fairness: ${importers} clients importing ${rowsPerRequest} rows per request beside ${trucks} trucks (a fix a second each), ${seconds} s`);
await Promise.all([...Array.from({ length: importers }, (_, n) => importLoop(n)), ...Array.from({ length: trucks }, truck)]);
const pct = (list, p) => {
  const sorted = [...list].sort((x, y) => x - y);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))].toFixed(1) : '-';
};
console.log(`  import: ${imports.length} requests, ${((imports.length * rowsPerRequest) / seconds).toFixed(0)} rows/s, p50 ${pct(imports, 50)} ms, max ${pct(imports, 100)} ms`);
console.log(`  fixes:  ${fixes.length} requests, p50 ${pct(fixes, 50)} ms, p99 ${pct(fixes, 99)} ms, max ${pct(fixes, 100)} ms, ${fixes.filter((ms) => ms > 1000).length} over 1 s`);
console.log(`  failed: ${failed}`);
await server.stop();
for (const f of cleanups) f();
