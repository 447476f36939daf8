// A throwaway PostgreSQL 15 for one test file: initdb into a temporary folder, served on a Unix
// socket in that folder only, stopped and removed when the test ends. postgres refuses to run
// as root, so as root the server runs as the postgres user. Queries go through psql.
import { spawn, spawnSync } from 'node:child_process';
import { chownSync, mkdtempSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const migrationsDir = join(root, 'db', 'supabase', 'migrations');
export const standInFile = join(dirname(fileURLToPath(import.meta.url)), 'supabase-stand-in.sql');
const PORT = 5432;

function pgBin(name) {
  for (const dir of [process.env.TOVRIK_PG_BIN, '/usr/lib/postgresql/15/bin'].filter(Boolean)) {
    if (existsSync(join(dir, name))) return join(dir, name);
  }
  return name;
}

function asServerUser(cmd, args) {
  if (process.getuid?.() !== 0) return [cmd, args];
  return ['runuser', ['-u', 'postgres', '--', cmd, ...args]];
}

function run(cmd, args, options = {}) {
  const [c, a] = asServerUser(cmd, args);
  const r = spawnSync(c, a, { encoding: 'utf8', timeout: 120000, ...options });
  if (r.status !== 0) throw new Error(`${cmd} failed (${r.status}): ${r.stderr || r.stdout || r.error}`);
  return r;
}

export function migrationFiles() {
  return readdirSync(migrationsDir).filter((f) => /^\d{4}_.*\.sql$/.test(f)).sort();
}

// psql on one database of the cluster in `dir`.
function connection(dir, dbname) {
  const pg = {
    dir,
    port: PORT,
    dbname,
    conninfo: `host=${dir} port=${PORT} user=postgres dbname=${dbname}`,
    // Runs a script; answers { code, stdout, stderr } without throwing.
    psql(script, { user = 'postgres', args = [] } = {}) {
      const r = spawnSync(pgBin('psql'), ['-X', '-q', '-A', '-t', '-h', dir, '-p', String(PORT), '-U', user,
        '-d', dbname, '-v', 'ON_ERROR_STOP=1', ...args], { input: script, encoding: 'utf8', timeout: 120000 });
      return { code: r.status, stdout: r.stdout, stderr: r.stderr };
    },
    // Runs a script in one long-lived psql session (no process start per call, which makes a
    // test of hundreds of requests fast); answers { stdout, stderr } of that script alone.
    // Errors do not end the session: the script's own transaction ends with its last line.
    session(script) {
      pg.sessionState ??= openSession(dir, dbname);
      return pg.sessionState.run(script);
    },
    closeSession() {
      pg.sessionState?.close();
      pg.sessionState = null;
    },
    // Runs a script that must succeed and answers its output.
    sql(script) {
      const r = pg.psql(script);
      if (r.code !== 0) throw new Error(`psql failed: ${r.stderr}`);
      return r.stdout;
    },
    json(query) {
      const out = pg.sql(`with q as (${query}) select coalesce(json_agg(q), '[]'::json) from q;`).trim();
      return JSON.parse(out);
    },
    applyFile(file) {
      const r = pg.psql('', { args: ['--single-transaction', '-f', file] });
      if (r.code !== 0) throw new Error(`${file}: ${r.stderr}`);
      return r;
    },
    // Applies the migrations in order, all of them or those up to and including `upTo`.
    migrate({ upTo = null, from = null } = {}) {
      for (const f of migrationFiles()) {
        if (from && f < from) continue;
        pg.applyFile(join(migrationsDir, f));
        if (upTo && f.startsWith(upTo)) break;
      }
    },
  };
  return pg;
}

function openSession(dir, dbname) {
  const child = spawn(pgBin('psql'), ['-X', '-q', '-A', '-t', '-h', dir, '-p', String(PORT), '-U', 'postgres', '-d', dbname]);
  const streams = { stdout: '', stderr: '' };
  let waiting = null;
  const settle = () => {
    if (!waiting) return;
    const { marker, resolve } = waiting;
    const ends = Object.fromEntries(Object.keys(streams).map((k) => [k, streams[k].indexOf(`${marker}\n`)]));
    if (ends.stdout < 0 || ends.stderr < 0) return;
    const answer = { stdout: streams.stdout.slice(0, ends.stdout), stderr: streams.stderr.slice(0, ends.stderr) };
    for (const k of Object.keys(streams)) streams[k] = streams[k].slice(ends[k] + marker.length + 1);
    waiting = null;
    resolve(answer);
  };
  child.stdout.on('data', (c) => { streams.stdout += c; settle(); });
  child.stderr.on('data', (c) => { streams.stderr += c; settle(); });
  let queue = Promise.resolve();
  let n = 0;
  return {
    run(script) {
      const marker = `__tovrik_end_${++n}__`;
      const done = queue.then(() => new Promise((resolve) => {
        waiting = { marker, resolve };
        child.stdin.write(`${script}\n\\echo ${marker}\n\\warn ${marker}\n`);
      }));
      queue = done.catch(() => {});
      return done;
    },
    close() {
      child.stdin.end();
    },
  };
}

// Starts a cluster; with `standIn` (default) the Supabase roles and storage tables are loaded;
// `cron` preloads pg_cron (Debian's postgresql-15-cron) for the postgres database.
export function startPostgres(t, { standIn = true, cron = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tovrik-pg-'));
  if (process.getuid?.() === 0) {
    const uid = Number(spawnSync('id', ['-u', 'postgres'], { encoding: 'utf8' }).stdout);
    const gid = Number(spawnSync('id', ['-g', 'postgres'], { encoding: 'utf8' }).stdout);
    chownSync(dir, uid, gid);
  }
  const data = join(dir, 'data');
  run(pgBin('initdb'), ['-D', data, '-U', 'postgres', '--auth=trust', '-E', 'UTF8', '--locale=C', '--no-sync']);
  const options = `-k ${dir} -c listen_addresses= -p ${PORT} -c fsync=off -c synchronous_commit=off -c full_page_writes=off` +
    (cron ? ' -c shared_preload_libraries=pg_cron -c cron.database_name=postgres' : '');
  run(pgBin('pg_ctl'), ['-D', data, '-o', options, '-l', join(dir, 'log'), '-w', '-t', '60', 'start']);
  let stopped = false;
  const pg = connection(dir, 'postgres');
  Object.assign(pg, {
    // Another database in the same cluster, made empty (with the stand-in unless told not to).
    database(name, { standIn: withStandIn = true } = {}) {
      pg.sql(`create database "${name}"`);
      const other = connection(dir, name);
      if (withStandIn) other.applyFile(standInFile);
      return other;
    },
    stop() {
      if (stopped) return;
      stopped = true;
      pg.closeSession();
      spawnSync(...asServerUser(pgBin('pg_ctl'), ['-D', data, '-m', 'immediate', '-w', 'stop']), { timeout: 60000 });
      rmSync(dir, { recursive: true, force: true });
    },
  });
  t?.after?.(() => pg.stop());
  if (standIn) pg.applyFile(standInFile);
  return pg;
}
