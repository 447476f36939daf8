// The routing commands through the real desktop host under Xvfb, with a loopback fake of the
// two Overpass endpoints: build, has, compute, the one-graph cache across routes, and the
// failure texts a page sees.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { once } from 'node:events';
import { after, before, describe, test } from 'node:test';
import { startDesktopHost } from './lib/desktop-host.mjs';

const OLDER = 'Routing graph is from an older app version \u2014 please re-sync this route.';

// Main St runs north through three nodes; a one-way Spur leaves its top going east.
const STREETS = {
  elements: [
    { type: 'node', id: 1, lat: 40.0, lon: -73.5 },
    { type: 'node', id: 2, lat: 40.001, lon: -73.5 },
    { type: 'node', id: 3, lat: 40.002, lon: -73.5 },
    { type: 'node', id: 4, lat: 40.002, lon: -73.499 },
    { type: 'way', id: 10, nodes: [1, 2, 3], tags: { highway: 'residential', name: 'Main St' } },
    { type: 'way', id: 11, nodes: [3, 4], tags: { highway: 'service', name: 'Spur', oneway: 'yes' } },
  ],
};

// Answers every query from `answerFor(query)`: { status, body, delayMs }.
async function startFakeOverpass(answerFor) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    const query = new URLSearchParams(body).get('data');
    requests.push({ path: req.url, contentType: req.headers['content-type'], query });
    const answer = answerFor(query);
    if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
    res.writeHead(answer.status ?? 200, { 'content-type': 'application/json' });
    res.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { server, requests, origin: `http://127.0.0.1:${server.address().port}` };
}

describe('routing commands in the desktop host', () => {
  let h;
  let fake;
  const invoke = (command, args) =>
    h.evaluate(`return await host.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const rejection = async (command, args) => {
    try {
      await invoke(command, args);
    } catch (error) {
      return String(error?.message ?? error);
    }
    return '(resolved)';
  };
  const graphFile = (route) => path.join(h.appDataDir, 'routing-graphs', `${route}.bin`);
  const box = (south) => ({ south, west: -73.5, north: south + 0.5, east: -73 });

  before(async () => {
    fake = await startFakeOverpass((query) => {
      if (query.includes('](1,')) return { body: { elements: [] } };
      if (query.includes('](2,')) return { body: STREETS, delayMs: 1500 };
      return { body: STREETS };
    });
    h = await startDesktopHost({
      env: { TOVRIK_OVERPASS_PRIMARY: fake.origin, TOVRIK_OVERPASS_SECONDARY: fake.origin },
    });
  });
  after(async () => {
    await h?.stop();
    fake?.server.close();
  });

  test('build sends the query, writes the file and answers the counts', async () => {
    assert.equal(await invoke('has_routing_graph', { routeNumber: 7 }), false);
    const result = await invoke('build_routing_graph', { routeNumber: 7, ...box(40) });
    assert.deepEqual(result, { nodes: 4, edges: 5, file_bytes: fs.statSync(graphFile(7)).size });
    assert.equal(fs.readFileSync(graphFile(7)).subarray(0, 8).toString(), 'TVGRAPH2');
    assert.equal(await invoke('has_routing_graph', { routeNumber: 7 }), true);

    const last = fake.requests.at(-1);
    assert.equal(last.path, '/api/interpreter');
    assert.equal(last.contentType, 'application/x-www-form-urlencoded');
    assert.equal(last.query, '[out:json][timeout:90];way["highway"~"^(motorway|motorway_link|trunk|'
      + 'trunk_link|primary|primary_link|secondary|secondary_link|tertiary|tertiary_link|residential|'
      + 'unclassified|living_street|service)$"](40,-73.5,40.5,-73);(._;>;);out body qt;');
  });

  test('compute answers an OSRM-shaped route; no bearing equals a null bearing', async () => {
    const args = { routeNumber: 7, fromLat: 39.9999, fromLon: -73.5, toLat: 40.0021, toLon: -73.4989 };
    const result = await invoke('compute_local_route', args);
    assert.deepEqual(Object.keys(result).sort(), ['distance_m', 'duration_s', 'geometry', 'legs', 'route']);
    assert.deepEqual(result.geometry, result.route.geometry);
    assert.equal(result.geometry.coordinates.length, 4);
    assert.deepEqual(result.geometry.coordinates[0], [-73.5, 40]);
    assert.equal(result.distance_m, result.route.distance);
    assert.equal(result.route.weight_name, 'duration');
    const steps = result.legs[0].steps.map((s) => `${s.maneuver.type}/${s.maneuver.modifier}/${s.name}`);
    assert.deepEqual(steps, ['depart/straight/Main St', 'turn/right/Spur', 'arrive/straight/Spur']);
    assert.deepEqual(await invoke('compute_local_route', { ...args, fromBearingDeg: null }), result);

    // Heading south from the middle node: the only way south is behind, so the retry finds it.
    const south = { routeNumber: 7, fromLat: 40.001, fromLon: -73.5, toLat: 40, toLon: -73.5 };
    const headingNorth = await invoke('compute_local_route', { ...south, fromBearingDeg: 0 });
    assert.deepEqual(headingNorth, await invoke('compute_local_route', south));
    assert.equal(headingNorth.geometry.coordinates.length, 2);

    const same = await invoke('compute_local_route', { ...args, toLat: 39.9999, toLon: -73.5 });
    assert.deepEqual(same.legs, []);
    assert.equal(same.distance_m, 0);
    assert.deepEqual(same.geometry, { type: 'LineString', coordinates: [] });
  });

  test('other calls are served while a build waits for the network', async () => {
    // Both calls from one page script: the build is pending while has_routing_graph answers.
    const seen = await h.evaluate(`
      const started = performance.now();
      const building = host.invoke('build_routing_graph', { routeNumber: 9, ...${JSON.stringify(box(2))} });
      const during = await host.invoke('has_routing_graph', { routeNumber: 9 });
      const answeredAfter = performance.now() - started;
      const built = await building;
      return { during, answeredAfter, builtAfter: performance.now() - started, nodes: built.nodes };
    `);
    assert.equal(seen.during, false);
    assert.equal(seen.nodes, 4);
    assert.ok(seen.answeredAfter < seen.builtAfter, JSON.stringify(seen));
    assert.ok(seen.builtAfter >= 1400, JSON.stringify(seen));
    assert.equal(await invoke('has_routing_graph', { routeNumber: 9 }), true);
  });

  test('one graph in memory: cached route survives its file, another route replaces it', async () => {
    await invoke('build_routing_graph', { routeNumber: 7, ...box(40) });
    fs.rmSync(graphFile(7));
    const args = { routeNumber: 7, fromLat: 40, fromLon: -73.5, toLat: 40.002, toLon: -73.5 };
    assert.equal((await invoke('compute_local_route', args)).geometry.coordinates.length, 3);
    assert.equal(await invoke('has_routing_graph', { routeNumber: 7 }), false);

    // Route 9's file is loaded into the slot, so route 7 now needs its deleted file.
    assert.equal((await invoke('compute_local_route', { ...args, routeNumber: 9 })).geometry.coordinates.length, 3);
    assert.match(await rejection('compute_local_route', args), /^Graph not found: /);
    assert.match(await rejection('compute_local_route', { ...args, routeNumber: 99 }), /^Graph not found: /);
  });

  test('older files, empty graphs', async () => {
    fs.writeFileSync(graphFile(5), Buffer.concat([Buffer.from('TVGRAPH1'), Buffer.alloc(40)]));
    assert.equal(await invoke('has_routing_graph', { routeNumber: 5 }), false);
    const args = { routeNumber: 5, fromLat: 40, fromLon: -73.5, toLat: 40.002, toLon: -73.5 };
    assert.equal(await rejection('compute_local_route', args), OLDER);

    assert.deepEqual(await invoke('build_routing_graph', { routeNumber: -2, ...box(1) }),
      { nodes: 0, edges: 0, file_bytes: 48 });
    assert.equal(fs.statSync(graphFile(-2)).size, 48);
    assert.equal(await rejection('compute_local_route', { ...args, routeNumber: -2 }), 'Graph has no nodes');
  });
});
