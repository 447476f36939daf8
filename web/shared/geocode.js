// Addresses to coordinates and back through the deployment's Nominatim server. Answers that are
// not usable (empty, an error page, no coordinates) give nothing; callers say so.

const trimSlash = (url) => String(url ?? '').replace(/\/+$/, '');
const finite = (value) => value !== null && value !== undefined && value !== '' && Number.isFinite(Number(value));

export function formatLatLon(lat, lon) {
  return `${Number(lat).toFixed(5)}, ${Number(lon).toFixed(5)}`;
}

async function readJson(fetchImpl, url) {
  try {
    const response = await fetchImpl(url, { headers: { Accept: 'application/json' } });
    if (!response.ok) return null;
    return JSON.parse(await response.text());
  } catch {
    return null;
  }
}

// { address, lat, lon } of the first result, or null. viewbox: [west, north, east, south].
export async function geocodeAddress(text, { baseUrl, fetch: fetchImpl = globalThis.fetch, viewbox } = {}) {
  const query = String(text ?? '').trim();
  if (!query || !baseUrl) return null;
  const url = new URL(`${trimSlash(baseUrl)}/search`);
  url.searchParams.set('format', 'json');
  url.searchParams.set('q', query);
  url.searchParams.set('limit', '1');
  if (Array.isArray(viewbox) && viewbox.length === 4) {
    url.searchParams.set('viewbox', viewbox.join(','));
    url.searchParams.set('bounded', '0');
  }
  const answer = await readJson(fetchImpl, url);
  const first = Array.isArray(answer) ? answer[0] : null;
  if (!first || !finite(first.lat) || !finite(first.lon)) return null;
  return { address: String(first.display_name ?? query), lat: Number(first.lat), lon: Number(first.lon) };
}

// The display name of a point, else its coordinates as text.
export async function reverseGeocode(lat, lon, { baseUrl, fetch: fetchImpl = globalThis.fetch } = {}) {
  if (baseUrl) {
    const url = new URL(`${trimSlash(baseUrl)}/reverse`);
    url.searchParams.set('format', 'json');
    url.searchParams.set('lat', String(lat));
    url.searchParams.set('lon', String(lon));
    const answer = await readJson(fetchImpl, url);
    if (answer && typeof answer.display_name === 'string' && answer.display_name) return answer.display_name;
  }
  return formatLatLon(lat, lon);
}

// Picked coordinates win (with the typed text, or the coordinates as text); otherwise the text is
// geocoded. Nothing typed and nothing picked: null.
export async function resolveAddressInput(text, picked, geocode) {
  const typed = String(text ?? '').trim();
  if (picked && finite(picked.lat) && finite(picked.lon)) {
    return { address: typed || formatLatLon(picked.lat, picked.lon), lat: Number(picked.lat), lon: Number(picked.lon) };
  }
  if (!typed) return null;
  return geocode(typed);
}

// ---- suggestions while typing (Photon) ----------------------------------------------------------

export const SUGGEST_MIN_CHARS = 3;
export const SUGGEST_DELAY_MS = 250;

const joinParts = (parts, sep) => parts.map((p) => String(p ?? '').trim()).filter(Boolean).join(sep);

// One Photon feature as the dropdown shows it and as a pick writes it into the field.
export function photonSuggestion(feature) {
  const p = feature?.properties ?? {};
  const [lon, lat] = feature?.geometry?.coordinates ?? [];
  if (!finite(lat) || !finite(lon)) return null;
  const street = p.housenumber && p.street ? `${p.housenumber} ${p.street}` : '';
  return {
    main: street || p.name || p.street || '',
    context: joinParts([p.city, p.state, p.country], ', '),
    address: joinParts([street || p.street || p.name, p.city, p.state, p.postcode, p.country], ', '),
    lat: Number(lat),
    lon: Number(lon),
  };
}

// Up to five suggestions; an error or an unusable answer gives none (the dropdown closes).
export async function suggestAddresses(text, { baseUrl, fetch: fetchImpl = globalThis.fetch } = {}) {
  const query = String(text ?? '').trim();
  if (query.length < SUGGEST_MIN_CHARS || !baseUrl) return [];
  const url = new URL(`${trimSlash(baseUrl)}/api/`);
  url.searchParams.set('q', query);
  url.searchParams.set('limit', '5');
  const answer = await readJson(fetchImpl, url);
  if (!Array.isArray(answer?.features)) return [];
  return answer.features.map(photonSuggestion).filter(Boolean);
}

// ---- Google Geocoding (only with a key set on this device) --------------------------------------

// Candidates of one query, each with what the confidence rule needs. bounds: [[s, w], [n, e]].
export async function geocodeGoogle(text, { key, baseUrl = 'https://maps.googleapis.com', bounds, fetch: fetchImpl = globalThis.fetch } = {}) {
  const query = String(text ?? '').trim();
  if (!query || !String(key ?? '').trim()) return [];
  const url = new URL(`${trimSlash(baseUrl)}/maps/api/geocode/json`);
  url.searchParams.set('address', query);
  url.searchParams.set('region', 'us');
  if (Array.isArray(bounds) && bounds.length === 2) url.searchParams.set('bounds', bounds.map(([lat, lon]) => `${lat},${lon}`).join('|'));
  url.searchParams.set('key', String(key).trim());
  const answer = await readJson(fetchImpl, url);
  if (answer?.status !== 'OK' || !Array.isArray(answer.results)) return [];
  return answer.results
    .map((result) => {
      const { lat, lng } = result?.geometry?.location ?? {};
      if (!finite(lat) || !finite(lng)) return null;
      const number = result.address_components?.find((c) => c?.types?.includes('street_number'))?.long_name ?? '';
      return {
        address: String(result.formatted_address ?? query),
        lat: Number(lat),
        lon: Number(lng),
        streetNumber: String(number),
        locationType: String(result.geometry.location_type ?? ''),
        partialMatch: result.partial_match === true,
      };
    })
    .filter(Boolean);
}

const EARTH_RADIUS_M = 6371000;
const MAX_DEPOT_DISTANCE_M = 60 * 1609.344;

export function distanceMetres(a, b) {
  const rad = (d) => (d * Math.PI) / 180;
  const dLat = rad(b.lat - a.lat);
  const dLon = rad(b.lon - a.lon);
  const s = Math.sin(dLat / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS_M * Math.asin(Math.min(1, Math.sqrt(s)));
}

const nearDepot = (point, depot) => !depot || !finite(depot.lat) || !finite(depot.lon) || distanceMetres(point, { lat: Number(depot.lat), lon: Number(depot.lon) }) <= MAX_DEPOT_DISTANCE_M;
const leadingHouseNumber = (query) => /^\s*(\d+)\b/.exec(String(query ?? ''))?.[1] ?? null;

// A Google candidate is trusted when the house number, the precision and the place all agree.
export function isHighConfidenceGoogle(query, candidate, depot) {
  const number = leadingHouseNumber(query);
  return Boolean(number) && number === candidate.streetNumber
    && ['ROOFTOP', 'RANGE_INTERPOLATED'].includes(candidate.locationType)
    && !candidate.partialMatch && nearDepot(candidate, depot);
}

// A Nominatim answer is trusted when the query's house number heads its display name.
export function isHighConfidenceNominatim(query, result, depot) {
  const number = leadingHouseNumber(query);
  if (!number || !result) return false;
  const head = String(result.address ?? '').split(',')[0];
  return new RegExp(`(^|\\D)${number}(\\D|$)`).test(head) && nearDepot(result, depot);
}
