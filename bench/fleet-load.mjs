// A fleet against tovrik-server: N trucks, each on its own keep-alive connection, send a fix
// every 5 s, a pickup every 30 s or so and now and then a proof photo (upload plus its row);
// optionally M more connections sit idle (one small request a minute keeps each open).
// Prints completed and failed requests and latency percentiles per kind of request.
// Usage: node bench/fleet-load.mjs [--trucks 500] [--idle 5000] [--seconds 600] [--teams 10]
// The server binary is TOVRIK_SERVER_BINARY (default build/tovrik-server).
import { Agent, request } from 'node:http';
import { connect } from 'node:net';
import { randomUUID } from 'node:crypto';
import { startServer, tempDataDir, addTeam, client } from '../tests/integration/support/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const trucks = arg('trucks', 500);
const idle = arg('idle', 0);
const seconds = arg('seconds', 600);
const teamCount = Math.max(1, Math.min(arg('teams', 10), trucks));

const cleanups = [];
const dataDir = tempDataDir({ after: (f) => cleanups.push(f) });
for (let i = 0; i < teamCount; i++) addTeam(dataDir, `fleet${i}`, `Fleet ${i}`, `fleet-pass-${i}`);
const server = await startServer(dataDir);
const { hostname, port } = new URL(server.url);
const teams = [];
for (let i = 0; i < teamCount; i++) {
  const { data } = await client(server).rpc('team_login', { p_login_name: `fleet${i}`, p_password: `fleet-pass-${i}` });
  teams.push(data);
}

const stats = new Map(); // kind -> { latencies, failed }
const record = (kind, ms, ok) => {
  if (!stats.has(kind)) stats.set(kind, { latencies: [], failed: 0 });
  const s = stats.get(kind);
  s.latencies.push(ms);
  if (!ok) s.failed++;
};

function send(agent, team, kind, method, path, body, extraHeaders = {}) {
  const headers = { apikey: server.anonKey, 'x-team-token': team.token, ...extraHeaders };
  if (body !== undefined && !headers['content-type']) headers['content-type'] = 'application/json';
  const payload = body === undefined ? undefined : typeof body === 'string' || body instanceof Uint8Array ? body : JSON.stringify(body);
  const t0 = performance.now();
  return new Promise((resolve) => {
    const req = request({ host: hostname, port, method, path, agent, headers }, (res) => {
      res.resume();
      res.on('end', () => {
        record(kind, performance.now() - t0, res.statusCode < 300);
        resolve(res.statusCode < 300);
      });
    });
    req.setTimeout(30000, () => req.destroy(new Error('timeout')));
    req.on('error', () => {
      record(kind, performance.now() - t0, false);
      resolve(false);
    });
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

const photo = new Uint8Array(60 * 1024).fill(0xab);
const end = performance.now() + seconds * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function truck(n) {
  const team = teams[n % teamCount];
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const truckId = randomUUID();
  const session = `fleet-run-${n}`;
  let lat = 43.72 + (n % 100) / 10000;
  await sleep(Math.random() * 5000);
  let tick = 0;
  while (performance.now() < end) {
    const started = performance.now();
    lat += 0.00005;
    await send(agent, team, 'fix', 'POST', '/rest/v1/map_truck_locations?on_conflict=id',
      { id: randomUUID(), truck_id: truckId, session_id: session, lat, lon: 7.42, speed_mps: 6, recorded_at: new Date().toISOString() },
      { prefer: 'resolution=merge-duplicates,return=minimal' });
    if (tick % 6 === 3) {
      const event = randomUUID();
      await send(agent, team, 'pickup', 'POST', '/rest/v1/map_waypoint_pickup_events',
        { id: event, truck_id: truckId, session_id: session, route_number: 1, pickup_outcome: 'collected', recorded_at: new Date().toISOString() },
        { prefer: 'return=minimal' });
      if (Math.random() < 0.05) {
        const key = `${team.team_id}/${new Date().toISOString().slice(0, 10)}/${event}-left.jpg`;
        const ok = await send(agent, team, 'photo upload', 'POST', `/storage/v1/object/stop-proof-photos/${key}`, photo,
          { 'content-type': 'image/jpeg', 'x-upsert': 'true' });
        if (ok) {
          await send(agent, team, 'photo row', 'POST', '/rest/v1/map_stop_proof_photos',
            { id: `${event}-left`, side: 'left', storage_path: key, pickup_event_id: event, session_id: session },
            { prefer: 'return=minimal' });
        }
      }
    }
    tick++;
    await sleep(Math.max(0, 5000 - (performance.now() - started)));
  }
  agent.destroy();
}

// Idle devices: a connection each, one small request a minute.
const idleSockets = [];
let idleOpen = 0;
for (let i = 0; i < idle; i++) {
  const s = connect({ host: hostname, port: Number(port) });
  s.on('connect', () => idleOpen++);
  s.on('error', () => {});
  s.on('data', () => {});
  idleSockets.push(s);
  if (i % 500 === 499) await sleep(50);
}
const ping = setInterval(() => {
  for (const s of idleSockets) if (!s.destroyed) s.write(`GET /tovrik-config.json HTTP/1.1\r\nHost: ${hostname}\r\n\r\n`);
}, 60000);

console.log(`fleet load: ${trucks} trucks in ${teamCount} teams, ${idle} idle connections (${idleOpen} open), ${seconds} s`);
await Promise.all(Array.from({ length: trucks }, (_, n) => truck(n)));
clearInterval(ping);
const stillOpen = idleSockets.filter((s) => !s.destroyed).length;
for (const s of idleSockets) s.destroy();

const pct = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))].toFixed(1) : '-');
let completed = 0;
let failed = 0;
for (const [kind, s] of stats) {
  const sorted = [...s.latencies].sort((x, y) => x - y);
  completed += sorted.length - s.failed;
  failed += s.failed;
  console.log(`  ${kind.padEnd(13)} ${String(sorted.length - s.failed).padStart(7)} completed ${String(s.failed).padStart(5)} failed   ` +
    `p50 ${pct(sorted, 50)} ms  p90 ${pct(sorted, 90)} ms  p99 ${pct(sorted, 99)} ms  max ${pct(sorted, 100)} ms`);
}
const all = [...stats.values()].flatMap((s) => s.latencies).sort((x, y) => x - y);
console.log(`  all           ${String(completed).padStart(7)} completed ${String(failed).padStart(5)} failed   p50 ${pct(all, 50)} ms  p99 ${pct(all, 99)} ms`);
if (idle) console.log(`  idle connections still open at the end: ${stillOpen} of ${idle}`);
await server.stop();
for (const f of cleanups) f();
