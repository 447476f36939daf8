// The service attribute controls of one waypoint row: per catalog service a chip and a panel with
// "on", frequency, anchor date, cans and size. Reading them gives what the row saves; persisting
// rewrites the waypoint's service entries.

import {
  CART_COUNT_MAX,
  CART_COUNT_MIN,
  FREQUENCY_OPTIONS,
  GALLONS_OPTIONS,
  formatServiceChipLabel,
  isDefaultOnServiceName,
  withServiceDefaults,
} from '../shared/service-attrs.js';
import { isMissingColumnError } from '../shared/publish-snapshot.js';
import { DEFAULT_SERVICE_COLOR } from '../shared/customer-view.js';
import { TABLES } from './state.js';
import { h } from './dom.js';

// Panels the user opened, by view, waypoint and service: they stay open across re-renders.
const openPanels = new Set();
const panelKey = (view, waypointId, serviceId) => `${view}|${waypointId}|${serviceId}`;

export function openServicePanel(view, waypointId, serviceId) {
  openPanels.add(panelKey(view, waypointId, serviceId));
}

export function forgetServicePanels(view, waypointId) {
  for (const k of [...openPanels]) if (k.startsWith(`${view}|${waypointId}|`)) openPanels.delete(k);
}

// entries: the waypoint's rows of map_waypoint_services. draft: values read earlier from these
// controls (a new row's typed state); null for a new row without one turns the default-on service on.
export function renderServiceControls({ view, waypointId, services, entries, draft = null, isNew = false, onChange }) {
  if (!services.length) return h('div', { class: 'service-controls empty' }, h('p', { class: 'hint' }, 'No services in catalog yet.'));
  const byService = new Map((entries ?? []).map((e) => [String(e.service_id), e]));
  const blocks = services.map((service) => {
    const sid = String(service.id);
    let entry;
    let enabled;
    if (draft && draft.has(sid)) {
      entry = draft.get(sid);
      enabled = entry.on;
    } else if (isNew) {
      entry = null;
      enabled = isDefaultOnServiceName(service.name);
    } else {
      entry = byService.get(sid) ?? null;
      enabled = Boolean(entry);
    }
    const defaults = withServiceDefaults(entry);
    // What the block reads as; the panel's controls, once built, are the truth instead.
    const initial = { on: enabled, ...defaults, cadence_anchor_date: defaults.frequency === 'weekly' ? null : entry?.cadence_anchor_date ?? null };
    const name = String(service.name ?? '').trim() || 'Service';
    const key = panelKey(view, waypointId, sid);
    const needsAnchor = enabled && defaults.frequency !== 'weekly' && !entry?.cadence_anchor_date;

    const chipText = h('span', { class: 'chip-text' });
    const details = h('details', { class: 'svc-block', dataset: { serviceId: sid } },
      h('summary', { class: 'svc-chip', style: `--svc-color: ${service.color || DEFAULT_SERVICE_COLOR}` }, chipText));
    blockReaders.set(details, () => ({ ...initial }));

    const refresh = () => {
      const read = readBlock(details);
      chipText.textContent = formatServiceChipLabel(service.name, read, read.on);
      details.classList.toggle('off', !read.on);
      details.querySelector('.svc-anchor-field')?.toggleAttribute('hidden', read.frequency === 'weekly');
      const hint = details.querySelector('.svc-anchor-field .hint');
      if (hint) hint.textContent = read.frequency === 'biweekly' ? 'On-week containing this date' : 'Which weekday-of-month';
    };
    const changed = () => {
      refresh();
      onChange?.();
    };
    // A long route has hundreds of these blocks: the panel's inputs are built on first opening.
    const ensurePanel = () => {
      if (details.querySelector('.svc-panel')) return;
      details.append(buildPanel(name, initial, changed));
      blockReaders.delete(details);
      refresh();
    };
    details.querySelector('summary').addEventListener('click', (event) => {
      event.preventDefault();
      if (details.open) {
        details.open = false;
        openPanels.delete(key);
        return;
      }
      ensurePanel();
      details.open = true;
      openPanels.add(key);
      // Opening a service that is off turns it on.
      const check = details.querySelector('.svc-on');
      if (!check.checked) {
        check.checked = true;
        changed();
      }
    });
    if (openPanels.has(key) || needsAnchor) {
      ensurePanel();
      details.open = true;
    }
    refresh();
    return details;
  });
  return h('div', { class: 'service-controls' }, blocks);
}

function buildPanel(name, values, changed) {
  const check = h('input', { type: 'checkbox', class: 'svc-on', checked: values.on });
  const anchor = h('input', { type: 'date', class: 'svc-anchor', value: values.cadence_anchor_date ?? '' });
  const anchorField = h('label', { class: 'svc-anchor-field' }, 'Anchor ', anchor, ' ', h('span', { class: 'hint' }));
  const cans = h('input', { type: 'range', class: 'svc-cans', min: CART_COUNT_MIN, max: CART_COUNT_MAX, step: 1, value: String(values.cart_count) });
  const cansValue = h('span', { class: 'svc-cans-value' }, String(values.cart_count));
  const freqButtons = FREQUENCY_OPTIONS.map((f) => h('button', { type: 'button', class: 'segment svc-freq', dataset: { value: f }, 'aria-pressed': String(f === values.frequency) }, f));
  const sizeButtons = GALLONS_OPTIONS.map((g) => h('button', { type: 'button', class: 'segment svc-size', dataset: { value: String(g) }, 'aria-pressed': String(g === values.gallons_per_cart) }, `${g}gal`));
  const press = (buttons, button) => {
    for (const b of buttons) b.setAttribute('aria-pressed', String(b === button));
    changed();
  };
  for (const b of freqButtons) b.addEventListener('click', () => press(freqButtons, b));
  for (const b of sizeButtons) b.addEventListener('click', () => press(sizeButtons, b));
  check.addEventListener('change', changed);
  anchor.addEventListener('change', changed);
  cans.addEventListener('input', () => { cansValue.textContent = cans.value; });
  cans.addEventListener('change', changed);
  return h('div', { class: 'svc-panel' },
    h('label', { class: 'check small' }, check, `${name} pickup at this stop`),
    h('div', { class: 'svc-line' }, h('span', { class: 'field-label' }, 'Freq'), h('span', { class: 'segments' }, freqButtons)),
    anchorField,
    h('div', { class: 'svc-line' }, h('span', { class: 'field-label' }, 'Cans'), cans, cansValue),
    h('div', { class: 'svc-line' }, h('span', { class: 'field-label' }, 'Size'), h('span', { class: 'segments' }, sizeButtons)));
}

// Blocks whose panel was never opened read as the values they were drawn with.
const blockReaders = new WeakMap();

function readBlock(block) {
  const unbuilt = blockReaders.get(block);
  if (unbuilt) return unbuilt();
  const frequency = block.querySelector('.svc-freq[aria-pressed="true"]')?.dataset.value ?? 'weekly';
  const anchor = block.querySelector('.svc-anchor')?.value || null;
  return {
    on: block.querySelector('.svc-on')?.checked === true,
    frequency,
    cart_count: Number(block.querySelector('.svc-cans')?.value) || CART_COUNT_MIN,
    gallons_per_cart: Number(block.querySelector('.svc-size[aria-pressed="true"]')?.dataset.value) || GALLONS_OPTIONS[0],
    cadence_anchor_date: frequency === 'weekly' ? null : anchor,
  };
}

// Map of service id to its read values; null when the row has no controls.
export function readServiceControls(container) {
  const blocks = container?.querySelectorAll('.svc-block');
  if (!blocks || !blocks.length) return container?.querySelector('.service-controls') ? new Map() : null;
  return new Map([...blocks].map((b) => [b.dataset.serviceId, readBlock(b)]));
}

export const anyServiceOn = (read) => [...(read?.values() ?? [])].some((v) => v.on);

// The present services' rows of the waypoint are deleted in one request, then the ones switched on
// written in one. An older database without the anchor column still gets the rest. Failures are
// logged: the waypoint itself is already saved.
export async function persistServiceEntries(client, waypointId, read) {
  const present = [...(read?.keys() ?? [])];
  if (!present.length) return;
  const removed = await client.from(TABLES.waypointServices).delete().eq('waypoint_id', waypointId).in('service_id', present);
  if (removed.error) {
    console.error('Removing the service entries failed:', removed.error);
    return;
  }
  const rows = [...read].filter(([, values]) => values.on).map(([serviceId, values]) => ({
    waypoint_id: waypointId, service_id: serviceId, frequency: values.frequency, cart_count: values.cart_count,
    gallons_per_cart: values.gallons_per_cart, cadence_anchor_date: values.cadence_anchor_date,
  }));
  if (!rows.length) return;
  let { error } = await client.from(TABLES.waypointServices).insert(rows);
  if (error && isMissingColumnError(error, 'cadence_anchor_date')) {
    ({ error } = await client.from(TABLES.waypointServices).insert(rows.map(({ cadence_anchor_date: _, ...rest }) => rest)));
  }
  if (error) console.error('Saving the service entries failed:', error);
}
