// Time from an off-route fix to the new line drawn through the desktop host's routing engine:
// the driver app in the real host under Xvfb, route 1 of Monaco with its graph built from the
// extract, no OSRM server. Each run puts the stored route back and drives to a place on the first
// leg, a fix a second: three on the line, two drifting off it (30 and 60 m), then one 100 m off.
// The detour is followed through the page's marks (asked, answered, handed to the map) to the
// next frame and to the first map render that holds the new line. Beside it: the round trip of
// a host call that does no work, and the time between frames in the second before the fix.
// Needs build/tovrik, build/tovrik-server, build/tovrik-cli, build/regions/monaco and DISPLAY.
// Run: xvfb-run -a -s "-screen 0 1280x800x24" node bench/driver_local_reroute.mjs [runs]
import fs from 'node:fs';
import os from 'node:os';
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

// One run in the page: the drive to the place, the off-route fix, then the detour's marks, the
// next frame and the first render of the map with the new line; the frames of the second before
// the fix; then a host call that does nothing.
const RUN_IN_PAGE = `
  const { nav } = await import('/apps/tovrik/webapp/directions/nav-state.js');
  const { clearLocalReroute } = await import('/apps/tovrik/webapp/directions/local-reroute.js');
  const { handleGpsPosition } = await import('/apps/tovrik/webapp/gps/position-intake.js');
  const { getMap, isRouteLineDrawn } = await import('/apps/tovrik/webapp/map/driven-map.js');
  const map = getMap();
  clearLocalReroute();
  nav.reroute.lastRerouteAt = 0;
  const info = document.getElementById('route-info');
  info.textContent = '';
  for (const lead of LEAD) {
    handleGpsPosition({ coords: { latitude: lead.lat, longitude: lead.lon, accuracy: 5, heading: lead.heading, speed: 10 }, timestamp: Date.now() });
    await new Promise((r) => setTimeout(r, 1000));
  }
  const frames = [];
  let counting = true;
  const count = (t) => { frames.push(t); if (counting) requestAnimationFrame(count); };
  requestAnimationFrame(count);
  await new Promise((r) => setTimeout(r, 1100)); // one fix a second
  counting = false;
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  const mark = (name) => performance.getEntriesByName(name).at(-1)?.startTime ?? null;
  for (const name of ['local-reroute-asked', 'local-reroute-answered', 'local-reroute-drawn']) performance.clearMarks(name);

  let rendered = null;
  const onRender = () => { if (rendered === null && mark('local-reroute-drawn') !== null && isRouteLineDrawn('route-current')) rendered = performance.now(); };
  map.on('render', onRender);
  const frameAfterDrawn = new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (!info.textContent.startsWith('Rerouted')) return;
      watch.disconnect();
      requestAnimationFrame((t) => resolve(t));
    });
    watch.observe(info, { childList: true, characterData: true, subtree: true });
  });
  const f = FIX;
  const fixAt = performance.now();
  handleGpsPosition({ coords: { latitude: f.lat, longitude: f.lon, accuracy: 5, heading: f.heading, speed: 10 }, timestamp: Date.now() });
  const frame = await Promise.race([frameAfterDrawn, new Promise((r) => setTimeout(() => r(null), 8000))]);
  if (frame !== null) {
    const until = performance.now() + 3000;
    while (rendered === null && performance.now() < until) await new Promise((r) => setTimeout(r, 5));
  }
  map.off('render', onRender);
  const since = (t) => (t === null ? null : t - fixAt);
  const callAt = performance.now();
  await host.invoke('is_serial_gps_active');
  const call = performance.now() - callAt;
  return {
    asked: since(mark('local-reroute-asked')), answered: since(mark('local-reroute-answered')),
    drawn: since(mark('local-reroute-drawn')), frame: since(frame), rendered: since(rendered),
    info: info.textContent, gaps, call,
  };`;

const services = await startMapServices();
const server = await startServer({ args: ['--region', region] });
let h;
try {
  await addTeam(server.dataDir, team);
  const signed = await signInTeam(server, team);
  const full = await seedMonacoLoop(server, signed.client);
  const nowhere = `http://127.0.0.1:${await freePort()}`; // no OSRM or Overpass server
  h = await startDesktopHost({
    env: {
      TOVRIK_SUPABASE_URL: server.origin,
      TOVRIK_SUPABASE_ANON_KEY: server.anonKey,
      TOVRIK_OSRM_URL: nowhere,
      TOVRIK_OVERPASS_PRIMARY: nowhere,
      TOVRIK_OVERPASS_SECONDARY: nowhere,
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
  const size = await h.evaluate('return [innerWidth, innerHeight]');

  // Off points on both sides of several places along the first leg, each with its drive in.
  const leg = legPointLists(full)[0];
  const offs = [];
  for (const metres of [400, 700, 1000, 1200, 1500]) {
    const [lat, lon] = pointAtDistAlong(leg, metres).point;
    const heading = bearingAlongSnappedRoute(lat, lon, full.geometry.coordinates);
    for (const side of [90, 270]) {
      const rad = ((heading + side) * Math.PI) / 180;
      const aside = (metresOff) => ({
        lat: lat + (metresOff * Math.cos(rad)) / 111000,
        lon: lon + (metresOff * Math.sin(rad)) / (111000 * Math.cos((lat * Math.PI) / 180)),
        heading,
      });
      const p = aside(100);
      if (snapToRoute(p.lat, p.lon, full.geometry.coordinates).distFromRoute <= 85) continue;
      const onLine = [60, 40, 20].map((back) => {
        const [a, b] = pointAtDistAlong(leg, metres - back).point;
        return { lat: a, lon: b, heading };
      });
      offs.push({ ...p, lead: [...onLine, aside(30), aside(60)] });
    }
  }

  const split = { asked: [], answered: [], drawn: [], frame: [], rendered: [] };
  const steps = { 'answer in page': [], 'handed to the map': [], 'next frame': [], 'line rendered': [] };
  const gaps = [];
  const calls = [];
  const misses = [];
  for (let i = 0; i < runs; i += 1) {
    const fix = offs[i % offs.length];
    const { lead, ...off } = fix;
    const r = await h.evaluate(RUN_IN_PAGE.replace('LEAD', JSON.stringify(lead)).replace('FIX', JSON.stringify(off)), { timeoutMs: 30000 });
    gaps.push(...r.gaps);
    calls.push(r.call);
    if (r.frame === null) {
      misses.push(`${fix.lat.toFixed(5)},${fix.lon.toFixed(5)}: "${r.info}"`);
      continue;
    }
    for (const key of Object.keys(split)) if (r[key] !== null) split[key].push(r[key]);
    steps['answer in page'].push(r.answered - r.asked);
    steps['handed to the map'].push(r.drawn - r.answered);
    steps['next frame'].push(r.frame - r.drawn);
    if (r.rendered !== null) steps['line rendered'].push(r.rendered - r.drawn);
  }

  const at = (list, p) => list[Math.min(list.length - 1, Math.floor(p * list.length))];
  const figures = (list) => {
    if (list.length === 0) return 'no runs';
    list.sort((a, b) => a - b);
    return `median ${at(list, 0.5).toFixed(1)} ms, p90 ${at(list, 0.9).toFixed(1)} ms, max ${list.at(-1).toFixed(1)} ms (${list.length})`;
  };
  console.log(`window ${size[0]}x${size[1]}, ${runs} runs over ${offs.length} places, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  if (misses.length) console.log(`${misses.length} of ${runs} fixes drew no detour within 8 s:\n  ${misses.join('\n  ')}`);
  console.log('from the off-route fix:');
  console.log(`  request sent             ${figures(split.asked)}`);
  console.log(`  engine answer in page    ${figures(split.answered)}`);
  console.log(`  line handed to the map   ${figures(split.drawn)}`);
  console.log(`  next frame               ${figures(split.frame)}`);
  console.log(`  line rendered by the map ${figures(split.rendered)}`);
  console.log('each step:');
  for (const [label, list] of Object.entries(steps)) console.log(`  ${label.padEnd(24)} ${figures(list)}`);
  console.log(`host call doing nothing, round trip: ${figures(calls)}`);
  console.log(`time between frames before the fix:   ${figures(gaps)}`);
} finally {
  await h?.stop();
  await server.stop();
  await services.close();
}
