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
