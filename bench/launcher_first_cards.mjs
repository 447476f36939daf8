// Time from page start to the launcher's first drawn cards, painted from the launcher cache
// device file while the data service is unreachable (a dead zone), in the real desktop host.
// Run under a display: xvfb-run -a node bench/launcher_first_cards.mjs [runs] [routes]
// The cache holds a fleet of `routes` routes (default 40) with 60 published stops each.
import { freePort, startDesktopHost } from '../tests/e2e/lib/desktop-host.mjs';
import { openInHost, waitInHostPage } from '../tests/e2e/lib/host-page.mjs';

const runs = Number(process.argv[2] ?? 10);
const routeCount = Number(process.argv[3] ?? 40);

function fleetCache() {
  const drivers = Array.from({ length: 30 }, (_, i) => ({ id: `d${i}`, name: `Driver ${String(i).padStart(2, '0')}`, phone: '555-0100', pin: '' }));
  const trucks = Array.from({ length: 20 }, (_, i) => ({ id: `t${i}`, name: `Truck ${i}`, identifier: `T-${i}`, gps_port: '', gps_baud: 9600 }));
  const routes = Array.from({ length: routeCount }, (_, i) => ({ route_number: i + 1, name: `Route ${i + 1}`, is_active: true }));
  const publishedWaypoints = routes.flatMap((r) =>
    Array.from({ length: 60 }, (_, s) => ({
      id: `p${r.route_number}-${s}`,
      route_number: r.route_number,
      address: `${s + 1} Example Street, Town`,
      nickname: s === 0 ? 'Home' : `Stop ${s}`,
      is_home: s === 0,
      sort_order: s,
    })));
  return {
    drivers,
    trucks,
    driverTrucks: drivers.flatMap((d, i) => [{ driver_id: d.id, truck_id: trucks[i % trucks.length].id }]),
    driverRoutes: drivers.flatMap((d, i) => [1, 2, 3].map((p) => ({ driver_id: d.id, route_number: ((i + p) % routeCount) + 1, position: p }))),
    routes,
    publishedWaypoints,
    savedAt: new Date().toISOString(),
    teamId: 'bench',
  };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

const h = await startDesktopHost({
  env: { TOVRIK_SUPABASE_URL: `http://127.0.0.1:${await freePort()}`, TOVRIK_SUPABASE_ANON_KEY: 'anon-bench' },
});
try {
  const cacheText = JSON.stringify(fleetCache());
  await h.evaluate(`localStorage.setItem('tovrik_team_session', JSON.stringify({ teamId: 'bench', teamName: 'Bench', loginName: 'bench' }));
    await host.invoke('write_launcher_cache', { json: ${JSON.stringify(cacheText)} });`);

  const times = [];
  for (let i = 0; i < runs; i++) {
    await openInHost(h, `/index.html?run=${i}`);
    const mark = await waitInHostPage(
      h,
      `(() => { const [m] = performance.getEntriesByName('launcher-first-cards'); return m && { at: m.startTime, source: m.detail.source }; })()`,
      15000,
    );
    if (mark.source !== 'cache') throw new Error(`first cards came from ${mark.source}, not the cache`);
    times.push(mark.at);
  }

  const sorted = [...times].sort((a, b) => a - b);
  console.log(`launcher: page start to first cards from the cache, desktop host, data service unreachable`);
  console.log(`  cache ${(cacheText.length / 1024).toFixed(0)} KiB (${routeCount} routes, ${routeCount * 60} published rows), ${runs} page loads`);
  console.log(`  first load ${times[0].toFixed(0)} ms; median ${percentile(sorted, 0.5).toFixed(0)} ms, p90 ${percentile(sorted, 0.9).toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms`);
} finally {
  await h.stop();
}
