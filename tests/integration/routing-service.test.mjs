// tovrik-server --region: a region built from the Monaco extract answers the routing API under
// /osrm over HTTP, and the page configuration names it as the OSRM server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cli, startServer, tempDataDir } from './support/harness.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const stops = '7.4246,43.7384;7.4197,43.7311;7.4260,43.7403';
let server;
let regionDir;

before(async () => {
  regionDir = mkdtempSync(join(tmpdir(), 'tovrik-region-test-'));
  const built = cli(['region', 'build', '--osm', join(root, 'tests/fixtures/osm/monaco.osm.gz'), '--out', regionDir, '--no-map']);
  assert.equal(built.code, 0, built.stderr);
  assert.equal(JSON.parse(built.stdout).nodes, 3050);
  server = await startServer(tempDataDir(), ['--region', regionDir, '--max-trip-points', '3']);
});

after(async () => {
  await server?.stop();
  rmSync(regionDir, { recursive: true, force: true });
});

test('the page configuration names the server itself as the OSRM server', () => {
  assert.equal(server.config.osrmUrl, `${server.url}/osrm`);
});

test('a route as the driver app asks for it, with a heading, answers over HTTP', async () => {
  const bearings = encodeURIComponent('90,30;;');
  const res = await fetch(
    `${server.config.osrmUrl}/route/v1/driving/${stops}?overview=full&geometries=geojson&steps=true&annotations=true&continue_straight=true&bearings=${bearings}`,
  );
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('access-control-allow-origin'), '*');
  assert.match(res.headers.get('content-type'), /application\/json/);
  const body = await res.json();
  assert.equal(body.code, 'Ok');
  assert.equal(body.routes[0].legs.length, 2);
  assert.ok(body.routes[0].geometry.coordinates.length > 10);
  assert.equal(body.routes[0].legs[1].steps.at(-1).maneuver.type, 'arrive');
});

test('errors answer 400 with the code and a message; limits come from the command line', async () => {
  const cases = [
    [`/route/v1/driving/7.42,43.73;x`, 'InvalidQuery'],
    [`/route/v1/driving/7.42,95;7.43,43.74`, 'InvalidValue'],
    [`/route/v1/driving/7.42,43.73;2.35,48.85`, 'NoSegment'],
    [`/trip/v1/driving/${stops};7.4153,43.7275`, 'TooBig'],
  ];
  for (const [path, code] of cases) {
    const res = await fetch(`${server.url}/osrm${path}`);
    assert.equal(res.status, 400, path);
    const body = await res.json();
    assert.equal(body.code, code, path);
    assert.ok(body.message.length > 0);
  }
  const trip = await (await fetch(`${server.url}/osrm/trip/v1/driving/${stops}?source=first&destination=last&roundtrip=false`)).json();
  assert.equal(trip.code, 'Ok');
});
