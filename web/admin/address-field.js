// Address components of every admin editor: suggestions while typing (Photon), geocoding through
// the deployment's Nominatim, and the picker map with one draggable marker.

import { SUGGEST_DELAY_MS, SUGGEST_MIN_CHARS, geocodeAddress, reverseGeocode, suggestAddresses } from '../shared/geocode.js';
import { loadConfig } from '../shared/config.js';
import { h } from './dom.js';
import { createRasterMap, loadLeaflet } from './activity/raster-map.js';

export async function geocodeText(text, viewbox) {
  const { nominatimUrl } = await loadConfig();
  return geocodeAddress(text, { baseUrl: nominatimUrl, viewbox });
}

export async function reverseText(lat, lon) {
  const { nominatimUrl } = await loadConfig();
  return reverseGeocode(lat, lon, { baseUrl: nominatimUrl });
}

// onPick({ address, lat, lon }) after a suggestion is chosen; onChange() after every keystroke
// (editors forget picked coordinates there).
export function attachAddressAutocomplete(input, { onPick, onChange } = {}) {
  const list = h('ul', { class: 'suggestions', role: 'listbox', hidden: true });
  input.setAttribute('autocomplete', 'off');
  input.after(list);
  let timer = null;
  let asked = 0;
  let items = [];
  let highlight = -1;

  const close = () => {
    list.hidden = true;
    list.replaceChildren();
    items = [];
    highlight = -1;
  };
  const pick = (item) => {
    input.value = item.address;
    close();
    onPick?.({ address: item.address, lat: item.lat, lon: item.lon });
  };
  const draw = () => {
    list.replaceChildren(...items.map((item, i) => {
      const li = h('li', { role: 'option', class: i === highlight ? 'active' : '', 'aria-selected': String(i === highlight) },
        h('span', { class: 'main' }, item.main), h('span', { class: 'context' }, item.context));
      li.addEventListener('mousedown', (event) => {
        event.preventDefault();
        pick(item);
      });
      return li;
    }));
    list.hidden = items.length === 0;
  };

  input.addEventListener('input', () => {
    onChange?.();
    clearTimeout(timer);
    const text = input.value.trim();
    if (text.length < SUGGEST_MIN_CHARS) {
      close();
      return;
    }
    timer = setTimeout(async () => {
      const mine = ++asked;
      const { photonUrl } = await loadConfig();
      const found = await suggestAddresses(text, { baseUrl: photonUrl });
      if (mine !== asked) return;
      items = found;
      highlight = -1;
      draw();
    }, SUGGEST_DELAY_MS);
  });
  input.addEventListener('keydown', (event) => {
    if (list.hidden) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      highlight = (highlight + step + items.length) % items.length;
      draw();
    } else if (event.key === 'Enter' && highlight >= 0) {
      event.preventDefault();
      pick(items[highlight]);
    } else if (event.key === 'Escape') {
      close();
    }
  });
  input.addEventListener('blur', () => setTimeout(close, 150));
  return { close };
}

// ---- maps ----------------------------------------------------------------------------------------

export { loadLeaflet };

const finite = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));

// One map per container: re-opening reuses and re-centres it. onPick({ lat, lon, address }) after
// a click or a marker drag, reverse-geocoded.
export function ensurePickerMap(container, { lat, lon, home, onPick }) {
  let view;
  if (finite(lat) && finite(lon)) view = [[Number(lat), Number(lon)], 16];
  else if (finite(home?.lat) && finite(home?.lon)) view = [[Number(home.lat), Number(home.lon)], 13];
  else view = [[0, 0], 2];
  container._picker ??= createPicker(container, view, onPick);
  return container._picker.then((picker) => {
    if (!picker) return null;
    picker.map.setView(view[0], view[1]);
    picker.marker.setLatLng(view[0]);
    picker.map.invalidateSize();
    return picker;
  });
}

async function createPicker(container, view, onPick) {
  await loadLeaflet();
  if (!container.isConnected) return null;
  const { L, map } = await createRasterMap(container, { center: view[0], zoom: view[1] });
  const marker = L.marker(view[0], { draggable: true }).addTo(map);
  const moved = async (latlng) => {
    marker.setLatLng(latlng);
    map.setView(latlng, Math.max(map.getZoom(), 15));
    const address = await reverseText(latlng.lat, latlng.lng);
    onPick?.({ lat: latlng.lat, lon: latlng.lng, address });
  };
  map.on('click', (event) => void moved(event.latlng));
  marker.on('dragend', () => void moved(marker.getLatLng()));
  return { map, marker };
}
