// Cold start of the desktop host to the first page loaded, and the peak resident memory of
// its processes (the host and WebKit's web and network processes), with the launcher page.
// Run under a display: xvfb-run -a node bench/host_startup.mjs [runs]
import fs from 'node:fs';
import { descendantsOf, startDesktopHost } from '../tests/e2e/lib/desktop-host.mjs';

const runs = Number(process.argv[2] ?? 5);

function peakKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

const wall = [];
const inHost = [];
const memory = [];
for (let i = 0; i < runs; i++) {
  const t0 = performance.now();
  const h = await startDesktopHost({ embedded: true });
  const m = await h.waitForLog(/first page loaded after (\d+) ms/, 30000);
  wall.push(performance.now() - t0);
  inHost.push(Number(m[1]));
  await new Promise((r) => setTimeout(r, 1000)); // let the page settle before reading memory
  const pids = [h.process.pid, ...descendantsOf(h.process.pid)];
  memory.push({ processes: pids.length, kib: pids.reduce((sum, pid) => sum + peakKiB(pid), 0) });
  await h.stop();
}

const sortedWall = [...wall].sort((a, b) => a - b);
console.log(`host cold start to first page loaded, ${runs} runs (fresh data folder each run)`);
console.log(`  wall clock from spawn: median ${percentile(sortedWall, 0.5).toFixed(0)} ms, max ${sortedWall.at(-1).toFixed(0)} ms`);
console.log(`  measured inside the host: ${inHost.join(', ')} ms`);
const peak = Math.max(...memory.map((m) => m.kib));
console.log(`  peak resident memory of host + WebKit processes: ${(peak / 1024).toFixed(1)} MiB over ${memory[0].processes} processes`);
