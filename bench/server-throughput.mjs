// Prints tovrik-server write figures over HTTP: single-row upserts of location fixes with 1, 8
// and 64 concurrent clients (requests/s, p50/p99 latency), then batch inserts (rows/s).
// Usage: node bench/server-throughput.mjs [seconds per case, default 3]
// The server binary is TOVRIK_SERVER_BINARY (default build/tovrik-server).
import { Agent, request } from 'node:http';
import { startServer, tempDataDir, addTeam, client } from '../tests/integration/support/harness.mjs';

const seconds = Number(process.argv[2] || 3);
const cleanups = [];
const dataDir = tempDataDir({ after: (f) => cleanups.push(f) });
addTeam(dataDir, 'bench', 'Bench', 'bench-pass');
const server = await startServer(dataDir);
const { data: session } = await client(server).rpc('team_login', { p_login_name: 'bench', p_password: 'bench-pass' });
const headers = {
  apikey: server.anonKey,
  'x-team-token': session.token,
  'content-type': 'application/json',
  prefer: 'resolution=merge-duplicates,return=minimal',
};
const url = `${server.url}/rest/v1/map_truck_locations?on_conflict=id`;
const truck = '11111111-1111-4111-8111-111111111111';
let seq = 0;
const fix = () => ({ id: `b-${seq++}`, truck_id: truck, session_id: 'bench-run', lat: 43.73 + Math.random() / 100, lon: 7.42, speed_mps: 5, recorded_at: new Date().toISOString() });

async function run(concurrency, makeBody, rowsPerRequest) {
  const latencies = [];
  const end = performance.now() + seconds * 1000;
  let failures = 0;
  // node:http on keep-alive connections: fetch costs the client about as much CPU per request
  // as the server spends, which on two cores caps the figure at the client.
  const agent = new Agent({ keepAlive: true, maxSockets: concurrency });
  const { hostname, port, pathname, search } = new URL(url);
  const post = (body) => new Promise((resolve) => {
    const req = request({ host: hostname, port, method: 'POST', path: pathname + search, agent, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', () => resolve(0));
    req.end(body);
  });
  const worker = async () => {
    while (performance.now() < end) {
      const body = JSON.stringify(makeBody());
      const t0 = performance.now();
      const status = await post(body);
      latencies.push(performance.now() - t0);
      if (status < 200 || status >= 300) failures++;
    }
  };
  const start = performance.now();
  await Promise.all(Array.from({ length: concurrency }, worker));
  const elapsed = (performance.now() - start) / 1000;
  agent.destroy();
  latencies.sort((x, y) => x - y);
  const pct = (p) => latencies[Math.min(latencies.length - 1, Math.floor((p / 100) * latencies.length))].toFixed(2);
  return { requests: latencies.length, perSecond: latencies.length / elapsed, rowsPerSecond: (latencies.length * rowsPerRequest) / elapsed, p50: pct(50), p99: pct(99), failures };
}

console.log(`tovrik-server write benchmark, ${seconds} s per case (synchronous commits, WAL)`);
console.log('single-row upsert of map_truck_locations over HTTP:');
for (const c of [1, 8, 64]) {
  const r = await run(c, fix, 1);
  console.log(`  ${String(c).padStart(2)} clients: ${r.perSecond.toFixed(0).padStart(6)} upserts/s   p50 ${r.p50} ms   p99 ${r.p99} ms   (${r.requests} requests, ${r.failures} failed)`);
}
console.log('batch insert of map_truck_locations (500 rows per request):');
for (const c of [1, 4]) {
  const r = await run(c, () => Array.from({ length: 500 }, fix), 500);
  console.log(`  ${String(c).padStart(2)} clients: ${r.rowsPerSecond.toFixed(0).padStart(7)} rows/s   p50 ${r.p50} ms   p99 ${r.p99} ms   (${r.failures} failed)`);
}
await server.stop();
for (const f of cleanups) f();
