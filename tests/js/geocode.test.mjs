// Geocoding against a loopback stand-in for Nominatim, Photon and Google Geocoding that answers
// with recorded responses (Google's in its documented shape).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import {
  geocodeAddress,
  geocodeGoogle,
  isHighConfidenceGoogle,
  isHighConfidenceNominatim,
  resolveAddressInput,
  reverseGeocode,
  suggestAddresses,
} from '../../web/shared/geocode.js';

const fixture = (name) => fs.readFileSync(new URL(`../fixtures/geocoding/${name}`, import.meta.url));
let server;

// The Google Geocoding answer shape: status, results[] with components, geometry and partial_match.
function googleAnswer(url) {
  const address = url.searchParams.get('address');
  if (url.searchParams.get('key') !== 'k-123') return { status: 'REQUEST_DENIED', results: [] };
  if (!address.startsWith('12 ')) return { status: 'ZERO_RESULTS', results: [] };
  return {
    status: 'OK',
    results: [
      { formatted_address: '12 Main St, Lowville, NY 13367, USA', address_components: [{ long_name: '12', types: ['street_number'] }], geometry: { location: { lat: 43.7867, lng: -75.4919 }, location_type: 'ROOFTOP' } },
      { formatted_address: 'Main St, Lowville, NY', address_components: [], geometry: { location: { lat: 43.79, lng: -75.49 }, location_type: 'GEOMETRIC_CENTER' }, partial_match: true },
      { formatted_address: 'nowhere', geometry: { location: { lat: null, lng: 1 } } },
    ],
  };
}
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
    else if (url.pathname === '/api/' && q.includes('Gambetta')) res.end(fixture('photon_10-avenue-gambetta-paris.json'));
    else if (url.pathname === '/api/' && q.includes('Sherlock')) res.end(fixture('photon_sherlock-holmes-museum-london.json'));
    else if (url.pathname === '/api/' && q.includes('broken')) res.writeHead(400).end(fixture('photon_invalid_request.json'));
    else if (url.pathname === '/api/') res.end(fixture('photon_empty_result.json'));
    else if (url.pathname === '/maps/api/geocode/json') res.end(JSON.stringify(googleAnswer(url)));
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

test('suggestions: Photon features as main and context lines and a full address, at three characters', async () => {
  const [paris] = await suggestAddresses('10 avenue Gambetta', { baseUrl });
  assert.deepEqual(paris, { main: '10 Avenue Gambetta', context: 'Paris, Île-de-France, France', address: '10 Avenue Gambetta, Paris, Île-de-France, 75020, France', lat: 48.8631927, lon: 2.3890894 });
  const asked = seen.at(-1);
  assert.deepEqual([asked.pathname, asked.searchParams.get('q'), asked.searchParams.get('limit')], ['/api/', '10 avenue Gambetta', '5']);
  // A house number on a named place: the street line still leads.
  const [museum] = await suggestAddresses('Sherlock Holmes', { baseUrl });
  assert.equal(museum.main, '221b Baker Street');
  assert.equal(museum.context, 'London, England, United Kingdom');
  const before = seen.length;
  assert.deepEqual(await suggestAddresses(' ab ', { baseUrl }), []);
  assert.equal(seen.length, before, 'two characters ask nothing');
  for (const text of ['broken request', 'no such place']) assert.deepEqual(await suggestAddresses(text, { baseUrl }), [], text);
});

test('Google: candidates only with a key; confidence from house number, precision, match and distance', async () => {
  const depot = { lat: 43.79, lon: -75.49 };
  const box = [[depot.lat - 0.5, depot.lon - 0.5], [depot.lat + 0.5, depot.lon + 0.5]];
  assert.deepEqual(await geocodeGoogle('12 Main St', { key: '  ', baseUrl }), []);
  const candidates = await geocodeGoogle('12 Main St', { key: 'k-123', baseUrl, bounds: box });
  const asked = seen.at(-1);
  assert.deepEqual([asked.searchParams.get('region'), asked.searchParams.get('bounds')], ['us', '43.29,-75.99|44.29,-74.99']);
  assert.equal(candidates.length, 2, 'a result without coordinates is no candidate');
  assert.deepEqual(candidates.map((c) => isHighConfidenceGoogle('12 Main St', c, depot)), [true, false]);
  assert.equal(isHighConfidenceGoogle('14 Main St', candidates[0], depot), false, 'another house number');
  assert.equal(isHighConfidenceGoogle('12 Main St', candidates[0], { lat: 40.71, lon: -74.0 }), false, 'beyond 60 miles');
  assert.equal(isHighConfidenceGoogle('12 Main St', candidates[0], null), true, 'no depot: distance not checked');
  assert.deepEqual(await geocodeGoogle('12 Main St', { key: 'wrong', baseUrl }), []);
  assert.deepEqual(await geocodeGoogle('Main St', { key: 'k-123', baseUrl }), []);

  const hamburg = await geocodeAddress('Elbphilharmonie', { baseUrl });
  // "Elbphilharmonie, 1, Platz der …": the number is not in the first part.
  assert.equal(isHighConfidenceNominatim('1 Platz der Deutschen Einheit', hamburg, null), false);
  const main = { address: '12, Main Street, Lowville', lat: 43.787, lon: -75.492 };
  assert.equal(isHighConfidenceNominatim('12 Main St', main, depot), true);
  assert.equal(isHighConfidenceNominatim('1 Main St', main, depot), false, 'a whole number, not a digit of one');
  assert.equal(isHighConfidenceNominatim('Main St', main, depot), false);
});
