// Time from an off-route fix to the new line drawn through the desktop host's routing engine:
// the driver app in the real host under Xvfb, route 1 of Monaco with its graph built from the
// extract, no OSRM server. Each run puts the stored route back, feeds one fix 100 m off the line
// and waits for the detour's line and the frame after it.
// Needs build/tovrik, build/tovrik-server, build/tovrik-cli, build/regions/monaco and DISPLAY.
// Run: xvfb-run -a node bench/driver_local_reroute.mjs [runs]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, startDesktopHost } from '../tests/e2e/lib/desktop-host.mjs';
import { openInHost, waitInHostPage } from '../tests/e2e/lib/host-page.mjs';
import { addTeam, runCli, startServer } from '../tests/e2e/lib/server.mjs';
import { signInTeam } from '../tests/e2e/lib/team-data.mjs';
import { seedMonacoLoop } from '../tests/e2e/lib/monaco-loop.mjs';
import { startMapServices } from '../tests/e2e/lib/map-services.mjs';
import { GATE, syncThenGoInPage } from '../tests/e2e/lib/driver-gate.mjs';
import { bearingAlongSnappedRoute, snapToRoute } from '../web/shared/route-geometry.js';
import { pointAtDistAlong } from '../web/shared/leg-progress.js';
import { legPointLists } from '../web/shared/route-segments.js';

const runs = Number(process.argv[2] ?? 20);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const region = path.join(repoRoot, 'build', 'regions', 'monaco');
const team = { login: 'bench', name: 'Bench Fleet', password: 'bench pass word' };

const services = await startMapServices();
const server = await startServer({ args: ['--region', region] });
let h;
try {
  await addTeam(server.dataDir, team);
  const signed = await signInTeam(server, team);
  const full = await seedMonacoLoop(server, signed.client);
  h = await startDesktopHost({
    env: {
      TOVRIK_SUPABASE_URL: server.origin,
      TOVRIK_SUPABASE_ANON_KEY: server.anonKey,
      TOVRIK_OSRM_URL: `http://127.0.0.1:${await freePort()}`,
      TOVRIK_TILE_SERVER: services.origin,
    },
  });
  fs.mkdirSync(path.join(h.appDataDir, 'routing-graphs'), { recursive: true });
  await runCli(['graph-build', '--osm', path.join(repoRoot, 'tests/fixtures/osm/monaco.osm.gz'),
    '--out', path.join(h.appDataDir, 'routing-graphs', '1.bin')]);
  await h.evaluate(`localStorage.setItem('tovrik_team_session', ${JSON.stringify(JSON.stringify(signed.session))});
    localStorage.setItem('tovrik_team_token', ${JSON.stringify(signed.token)});`);
  await openInHost(h, '/apps/tovrik/webapp/?route=1', { timeoutMs: 60000 });
  await h.evaluate(`await (${syncThenGoInPage})(${JSON.stringify(GATE)}); document.querySelector('${GATE} [data-action="go"]').click(); return null;`, { timeoutMs: 90000 });
  await waitInHostPage(h, `document.getElementById('route-info').textContent.includes('mi')`, 20000);

  // Off points on both sides of several places along the first leg.
  const leg = legPointLists(full)[0];
  const offs = [];
  for (const metres of [400, 700, 1000, 1200, 1500]) {
    const [lat, lon] = pointAtDistAlong(leg, metres).point;
    const heading = bearingAlongSnappedRoute(lat, lon, full.geometry.coordinates);
    for (const side of [90, 270]) {
      const rad = ((heading + side) * Math.PI) / 180;
      const p = { lat: lat + (100 * Math.cos(rad)) / 111000, lon: lon + (100 * Math.sin(rad)) / (111000 * Math.cos((lat * Math.PI) / 180)), heading };
      if (snapToRoute(p.lat, p.lon, full.geometry.coordinates).distFromRoute > 85) offs.push(p);
    }
  }

  const times = [];
  const lineWritten = [];
  let missed = 0;
  for (let i = 0; i < runs; i += 1) {
    const fix = offs[i % offs.length];
    const ms = await h.evaluate(`
      const { nav } = await import('/apps/tovrik/webapp/directions/nav-state.js');
      const { clearLocalReroute } = await import('/apps/tovrik/webapp/directions/local-reroute.js');
      const { handleGpsPosition } = await import('/apps/tovrik/webapp/gps/position-intake.js');
      clearLocalReroute();
      nav.reroute.lastRerouteAt = 0;
      const info = document.getElementById('route-info');
      info.textContent = '';
      await new Promise((r) => setTimeout(r, 1100)); // one fix a second
      const f = ${JSON.stringify(fix)};
      const drawn = new Promise((resolve) => {
        const watch = new MutationObserver(() => {
          if (info.textContent.startsWith('Rerouted')) {
            watch.disconnect();
            const written = performance.now();
            requestAnimationFrame(() => resolve(written));
          }
        });
        watch.observe(info, { childList: true, characterData: true, subtree: true });
      });
      const started = performance.now();
      handleGpsPosition({ coords: { latitude: f.lat, longitude: f.lon, accuracy: 5, heading: f.heading, speed: 10 }, timestamp: Date.now() });
      const written = await Promise.race([drawn, new Promise((r) => setTimeout(() => r(null), 8000))]);
      return written === null ? null : [written - started, performance.now() - started];`, { timeoutMs: 30000 });
    if (ms === null) missed += 1;
    else {
      lineWritten.push(ms[0]);
      times.push(ms[1]);
    }
  }
  if (missed) console.log(`${missed} of ${runs} fixes drew no detour within 8 s`);
  const report = (label, list) => {
    list.sort((a, b) => a - b);
    const at = (p) => list[Math.min(list.length - 1, Math.floor(p * list.length))];
    console.log(`${label} (${list.length} runs, ${offs.length} places): median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, max ${list.at(-1).toFixed(1)} ms`);
  };
  report('off-route fix to the detour written to the map', lineWritten);
  report('off-route fix to the next frame after it', times);
} finally {
  await h?.stop();
  await server.stop();
  await services.close();
}
