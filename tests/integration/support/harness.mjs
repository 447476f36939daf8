// Starts the real tovrik-server on a temporary data folder and a free port, and drives it with
// the real @supabase/supabase-js, as the pages do.
import { spawn, spawnSync } from 'node:child_process';
import { request } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient } from '@supabase/supabase-js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const serverBinary = process.env.TOVRIK_SERVER_BINARY || join(root, 'build', 'tovrik-server');
export const cliBinary = process.env.TOVRIK_CLI_BINARY || join(dirname(serverBinary), 'tovrik-cli');

export function tempDataDir(t) {
  const dir = mkdtempSync(join(tmpdir(), 'tovrik-server-test-'));
  t?.after?.(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Resolves once the server prints its address; `stop` ends it, `kill` sends SIGKILL.
export async function startServer(dataDir, extraArgs = []) {
  const child = spawn(serverBinary, ['--data', dataDir, '--port', '0', ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${output}`)), 15000);
    const onData = (chunk) => {
      output += chunk;
      const m = output.match(/listening on (http:\/\/[^\s]+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => (output += chunk));
    child.on('exit', (code) => reject(new Error(`server exited (${code}):\n${output}`)));
  });
  const config = await (await fetch(`${url}/tovrik-config.json`)).json();
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    url,
    anonKey: config.supabaseAnonKey,
    config,
    output: () => output,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
    async kill() {
      if (child.exitCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

export function cli(args, input = '') {
  const r = spawnSync(cliBinary, args, { input, encoding: 'utf8' });
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

export function addTeam(dataDir, login, name, password) {
  const r = cli(['team', 'add', '--data', dataDir, '--login', login, '--name', name], `${password}\n`);
  if (r.code !== 0) throw new Error(`team add failed: ${r.stderr}`);
  return r.stdout.match(/id ([0-9a-f-]{36})/)[1];
}

class NoWebSocket {
  constructor() {
    throw new Error('realtime is not used');
  }
}

export function client(server, token) {
  const headers = token ? { 'x-team-token': token } : {};
  return createClient(server.url, server.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: { headers },
    // Realtime is never used; Node 20 has no WebSocket of its own for it to find.
    realtime: { transport: NoWebSocket },
  });
}

// Signs in through the team_login RPC and gives a client that carries the token.
export async function signIn(server, login, password) {
  const { data, error } = await client(server).rpc('team_login', { p_login_name: login, p_password: password });
  if (error || !data) throw new Error(`sign-in failed: ${JSON.stringify(error)}`);
  return { session: data, db: client(server, data.token) };
}

// A started server with two teams signed in.
export async function twoTeams(t, extraArgs = []) {
  const dataDir = tempDataDir(t);
  const idA = addTeam(dataDir, 'alpha', 'Alpha Waste', 'alpha-pass');
  const idB = addTeam(dataDir, 'bravo', 'Bravo Waste', 'bravo-pass');
  const server = await startServer(dataDir, extraArgs);
  t.after(() => server.stop());
  const a = await signIn(server, 'alpha', 'alpha-pass');
  const b = await signIn(server, 'bravo', 'bravo-pass');
  return { dataDir, server, idA, idB, a: a.db, b: b.db, tokenA: a.session.token, tokenB: b.session.token };
}

export async function rawFetch(server, path, { token, headers = {}, ...init } = {}) {
  const h = { apikey: server.anonKey, ...headers };
  if (token) h['x-team-token'] = token;
  return fetch(`${server.url}${path}`, { ...init, headers: h });
}

// An HTTP request whose path goes out exactly as written (no dot-segment resolution).
export function rawHttp(server, method, path, body, headers = {}) {
  const { hostname, port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const req = request({ host: hostname, port, method, path, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('latin1') }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}
