// How long a backlog of queued location rows takes to drain from the driver app's offline store
// into tovrik-server, and what the device-side writes of one uploaded fix cost (the GPS log
// append and the outbox enqueue, each its own IndexedDB transaction), in headless Chromium.
// Run: node bench/outbox_drain.mjs [rows] [fixes]   (defaults 10000 and 500; goal: drain < 30 s)
import { launchChromium } from '../tests/e2e/lib/browser.mjs';
import { addTeam, startServer } from '../tests/e2e/lib/server.mjs';
import { signInTeam, storeTeamSession } from '../tests/e2e/lib/team-data.mjs';

const rows = Number(process.argv[2] ?? 10000);
const fixes = Number(process.argv[3] ?? 500);
const TEAM = { login: 'bench', name: 'Bench', password: 'bench drain pass' };

const PAGE = `<!doctype html><meta charset="utf-8"><title>drain bench</title>
<script type="module">
  import * as store from '/apps/tovrik/webapp/offline-store.js';
  import { drainOutbox } from '/shared/drain-outbox.js';
  import { buildLocationRow, newUuid } from '/shared/gps-recording.js';
  import { loadConfig } from '/shared/config.js';
  const { createTeamClient } = await import('/shared/supabase.js');
  const client = createTeamClient(await loadConfig());
  const row = (i) => buildLocationRow({
    id: newUuid(),
    coords: { lat: 43.73 + i * 1e-5, lon: 7.42, accuracy: 5, speed: 8, heading: 90, timestamp: Date.now() + i },
    identity: { driver_id: null, truck_id: null, route_number: 1 },
    sessionId: 'bench-session',
  });
  window.bench = {
    // Each write of each fix timed on its own: { log: [ms], outbox: [ms] }.
    async perFix(n) {
      const log = [];
      const outbox = [];
      for (let i = 0; i < n; i += 1) {
        const r = row(i);
        const t0 = performance.now();
        await store.appendGpsLog(r.session_id, r);
        const t1 = performance.now();
        await store.enqueueOutbox('map_truck_locations', r);
        log.push(t1 - t0);
        outbox.push(performance.now() - t1);
      }
      return { log, outbox };
    },
    async fill(n) {
      const t0 = performance.now();
      for (let i = 0; i < n; i += 1) await store.enqueueOutbox('map_truck_locations', row(i));
      return performance.now() - t0;
    },
    count: () => store.outboxCount(),
    async drain() {
      const t0 = performance.now();
      const result = await drainOutbox({ supabase: client, getOutboxItems: store.getOutboxItems, deleteOutboxItems: store.deleteOutboxItems });
      return { ms: performance.now() - t0, ...result };
    },
  };
  window.benchReady = true;
</script>`;

const server = await startServer();
const browser = await launchChromium();
try {
  await addTeam(server.dataDir, TEAM);
  const team = await signInTeam(server, TEAM);
  const context = await browser.newContext();
  const page = await context.newPage();
  await storeTeamSession(page, server.origin, team);
  await page.route(`${server.origin}/apps/tovrik/webapp/__bench__.html`, (route) =>
    route.fulfill({ contentType: 'text/html', body: PAGE }));
  page.on('pageerror', (e) => console.error('page error:', e.message));
  page.on('console', (m) => { if (m.type() === 'error') console.error('page:', m.text()); });
  await page.goto(`${server.origin}/apps/tovrik/webapp/__bench__.html`);
  await page.waitForFunction(() => window.benchReady, null, { timeout: 30000 });

  const perFix = await page.evaluate((n) => window.bench.perFix(n), fixes);
  const fillMs = await page.evaluate((n) => window.bench.fill(n), rows - fixes);
  const queued = await page.evaluate(() => window.bench.count());
  const drain = await page.evaluate(() => window.bench.drain());
  const { count } = await team.client.from('map_truck_locations').select('id', { count: 'exact', head: true });

  console.log('outbox drain into tovrik-server (headless Chromium, real IndexedDB, supabase-js)');
  const stats = (list) => {
    const sorted = [...list].sort((x, y) => x - y);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const mean = sorted.reduce((sum, v) => sum + v, 0) / sorted.length;
    return `mean ${mean.toFixed(2)} ms, p50 ${at(0.5).toFixed(2)}, p95 ${at(0.95).toFixed(2)}, max ${sorted[sorted.length - 1].toFixed(2)}`;
  };
  const both = perFix.log.map((v, i) => v + perFix.outbox[i]);
  console.log(`  IndexedDB writes per uploaded fix, ${fixes} fixes:`);
  console.log(`    GPS log append:          ${stats(perFix.log)}`);
  console.log(`    outbox enqueue:          ${stats(perFix.outbox)}`);
  console.log(`    both (one offline fix):  ${stats(both)}`);
  console.log(`  filling the outbox: ${queued} rows in ${(fillMs / 1000).toFixed(1)} s`);
  console.log(`  drain: ${drain.flushed} rows in ${(drain.ms / 1000).toFixed(2)} s (${Math.round(drain.flushed / (drain.ms / 1000))} rows/s), ${drain.remaining} left; goal under 30 s`);
  console.log(`  rows on the server: ${count}`);
  if (count !== queued || drain.remaining !== 0) process.exitCode = 1;
} finally {
  await browser.close();
  await server.stop();
}
