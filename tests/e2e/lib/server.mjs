// Runs the real tovrik-server on a temporary data folder and a free port, and the real
// tovrik-cli against that folder. Binaries: TOVRIK_SERVER_BINARY, TOVRIK_CLI_BINARY.
import { spawn, spawnSync, execFile } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const webDir = path.join(repoRoot, 'web');
export const serverBinary =
  process.env.TOVRIK_SERVER_BINARY ?? path.join(repoRoot, 'build', 'tovrik-server');
export const cliBinary = process.env.TOVRIK_CLI_BINARY ?? path.join(repoRoot, 'build', 'tovrik-cli');

// A reason to skip while the binary is the placeholder of a build without the data service.
export function serverMissing() {
  const probe = spawnSync(serverBinary, ['--help'], { encoding: 'utf8' });
  if (probe.error) return `no ${serverBinary}`;
  return /not available in this build/.test(probe.stderr) ? 'tovrik-server is not in this build' : false;
}

export async function freePort() {
  const probe = http.createServer();
  probe.listen(0, '127.0.0.1');
  await once(probe, 'listening');
  const { port } = probe.address();
  probe.close();
  await once(probe, 'close');
  return port;
}

async function waitUntilServing(origin, child, log, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) break;
    try {
      const res = await fetch(`${origin}/tovrik-config.json`);
      if (res.ok) return res.json();
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`tovrik-server did not come up on ${origin}:\n${log()}`);
}

// Starts the server. The data folder is a fresh temporary one unless given; stop() removes a
// folder it made. restart() brings it back on the same port and folder.
export async function startServer({ dataDir, port, args = [], env = {} } = {}) {
  const ownDir = !dataDir;
  const dir = dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tovrik-server-'));
  const serverPort = port ?? (await freePort());
  const origin = `http://127.0.0.1:${serverPort}`;
  let output = '';
  let child;

  const launch = async () => {
    child = spawn(serverBinary, ['--data', dir, '--port', String(serverPort), '--web', webDir, ...args], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    return waitUntilServing(origin, child, () => output);
  };

  const halt = async () => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = once(child, 'exit');
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  };

  const config = await launch();
  return {
    origin,
    port: serverPort,
    dataDir: dir,
    config,
    anonKey: config.supabaseAnonKey,
    log: () => output,
    // Stops the process but keeps the data folder (for "server unreachable" cases).
    halt,
    // Kills the process outright (kill -9), as a crash or power cut would.
    async crash() {
      if (!child || child.exitCode !== null || child.signalCode !== null) return;
      const exited = once(child, 'exit');
      child.kill('SIGKILL');
      await exited;
    },
    async restart() {
      await halt();
      this.config = await launch();
    },
    async stop() {
      await halt();
      if (ownDir) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

export function runCli(args, { input = '' } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(cliBinary, args, (err, stdout, stderr) => {
      if (err) reject(new Error(`tovrik-cli ${args.join(' ')} failed: ${stderr || err.message}`));
      else resolve(stdout);
    });
    child.stdin.end(input);
  });
}

// Team administration in a data folder; passwords go in on standard input.
export function addTeam(dataDir, { login, name, password }) {
  return runCli(['team', 'add', '--data', dataDir, '--login', login, '--name', name], {
    input: `${password}\n`,
  });
}

export function setTeamPassword(dataDir, { login, password }) {
  return runCli(['team', 'set-password', '--data', dataDir, '--login', login], { input: `${password}\n` });
}

export function deactivateTeam(dataDir, { login }) {
  return runCli(['team', 'deactivate', '--data', dataDir, '--login', login]);
}
