// Geocoding against a loopback stand-in for Nominatim that answers with recorded responses.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import { geocodeAddress, resolveAddressInput, reverseGeocode } from '../../web/shared/geocode.js';

const fixture = (name) => fs.readFileSync(new URL(`../fixtures/geocoding/${name}`, import.meta.url));
let server;
let baseUrl;
const seen = [];

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    seen.push(url);
    const q = url.searchParams.get('q') ?? '';
    if (url.pathname === '/search' && q.includes('Elbphilharmonie')) res.end(fixture('search_elbphilharmonie-hamburg.json'));
    else if (url.pathname === '/search' && q.includes('busy')) res.writeHead(509, { 'content-type': 'text/html' }).end(fixture('nominatim_over_limit.html'));
    else if (url.pathname === '/search' && q.includes('html')) res.end(fixture('nominatim_over_limit.html'));
    else if (url.pathname === '/reverse' && url.searchParams.get('lat') === '48.86') res.end(fixture('reverse_48.86_2.35.json'));
    else if (url.pathname === '/reverse') res.writeHead(500).end('{}');
    else res.end(fixture('empty_result.json'));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  baseUrl = `http://127.0.0.1:${server.address().port}/`;
});
after(() => server.close());

test('forward geocoding: the first result, or nothing for empty, refused or non-JSON answers', async () => {
  const hit = await geocodeAddress('  Elbphilharmonie Hamburg ', { baseUrl, viewbox: [9.9, 53.6, 10.1, 53.5] });
  assert.deepEqual([hit.lat, hit.lon], [53.54129165, 9.984205766993528]);
  assert.match(hit.address, /^Elbphilharmonie, 1, Platz der Deutschen Einheit/);
  const asked = seen.at(-1);
  assert.deepEqual([asked.searchParams.get('q'), asked.searchParams.get('format'), asked.searchParams.get('limit'), asked.searchParams.get('viewbox'), asked.searchParams.get('bounded')],
    ['Elbphilharmonie Hamburg', 'json', '1', '9.9,53.6,10.1,53.5', '0']);
  for (const text of ['nowhere at all', 'busy server', 'html answer']) assert.equal(await geocodeAddress(text, { baseUrl }), null, text);
  assert.equal(await geocodeAddress('   ', { baseUrl }), null);
  assert.equal(await geocodeAddress('Elbphilharmonie', { baseUrl: 'http://127.0.0.1:1' }), null, 'unreachable');
});

test('reverse geocoding: the display name, else the coordinates', async () => {
  assert.match(await reverseGeocode(48.86, 2.35, { baseUrl }), /^Starbucks, Rue Quincampoix/);
  assert.equal(await reverseGeocode(1.234567, -2, { baseUrl }), '1.23457, -2.00000');
});

test('picked coordinates win over the typed text; nothing typed or picked resolves to nothing', async () => {
  const never = async () => assert.fail('no geocoding when a point was picked');
  assert.deepEqual(await resolveAddressInput('1 Yard', { lat: 43.7, lon: 7.4 }, never), { address: '1 Yard', lat: 43.7, lon: 7.4 });
  assert.deepEqual(await resolveAddressInput(' ', { lat: 43.7, lon: 7.4 }, never), { address: '43.70000, 7.40000', lat: 43.7, lon: 7.4 });
  assert.equal(await resolveAddressInput('', null, never), null);
  const hit = await resolveAddressInput(' Elbphilharmonie ', null, (t) => geocodeAddress(t, { baseUrl }));
  assert.equal(hit.lat, 53.54129165);
});
