// The Services tab: the catalog (name and colour) and, for a saved service, a read-only browse of
// its stops by frequency, cans and can size.

import {
  countServiceAttrFacets,
  filterEntriesByServiceFacet,
  formatServiceBadge,
  groupServiceEntriesByCombo,
} from '../../shared/service-attrs.js';
import { DEFAULT_SERVICE_COLOR, linkedWaypointsCaption, nextServiceColor } from '../../shared/customer-view.js';
import { TABLES } from '../state.js';
import { h } from '../dom.js';
import { setStatus } from '../status.js';

const FIELDS = [['frequency', 'Frequency'], ['cart_count', 'Cans'], ['gallons_per_cart', 'Can size']];
const month = () => new Date().getMonth() + 1;
const key = (id) => String(id);

export function createServicesTab(app) {
  const { state, client } = app;
  let root;
  let status = null;
  let draftColor = null;

  const serviceOf = (id) => state.services.find((s) => key(s.id) === key(id)) ?? null;
  const entriesOf = (id) => state.waypointServices.filter((e) => key(e.service_id) === key(id));

  function openService(id) {
    state.selectedServiceId = id;
    state.serviceBrowseField = 'frequency';
    state.serviceBrowseValue = null;
    draftColor = id === 'new' ? nextServiceColor(state.services) : null;
    render();
  }

  async function republish(done) {
    try {
      await app.publishAllRoutes();
      setStatus(status, done, 'success');
    } catch (err) {
      setStatus(status, `${done.replace(/\.$/, '')}, but publishing the routes failed: ${err.message}. The next save publishes again.`, 'error');
    }
  }

  async function saveService() {
    const name = root.querySelector('#service-name').value.trim();
    const color = root.querySelector('#service-color').value || DEFAULT_SERVICE_COLOR;
    if (!name) {
      setStatus(status, 'Service name is required.', 'error');
      return;
    }
    setStatus(status, 'Saving...');
    const isNew = state.selectedServiceId === 'new';
    const result = isNew
      ? await client.from(TABLES.services).insert({ name, color }).select('id').single()
      : await client.from(TABLES.services).update({ name, color }).eq('id', state.selectedServiceId);
    if (result.error) {
      console.error('Service save failed:', result.error);
      setStatus(status, 'Service save failed.', 'error');
      return;
    }
    if (isNew) state.selectedServiceId = result.data.id;
    await app.reload();
    await republish('Service saved.');
  }

  async function deleteService() {
    const id = state.selectedServiceId;
    if (id == null || id === 'new' || !app.confirm('Delete this service? It will be removed from every waypoint that uses it.')) return;
    const { error } = await client.from(TABLES.services).delete().eq('id', id);
    if (error) {
      console.error('Service delete failed:', error);
      setStatus(status, 'Service delete failed.', 'error');
      return;
    }
    state.selectedServiceId = null;
    await app.reload();
    await republish('Service deleted.');
  }

  function browse(service) {
    const name = String(service.name ?? '').trim() || 'Service';
    const entries = entriesOf(service.id);
    const head = [h('h3', {}, `${name} stops — browse by field`),
      h('p', { class: 'hint' }, 'Counts are read-only. Pick a field value to list matching stops, then open a stop to edit that waypoint alone.')];
    if (!entries.length) return h('div', { class: 'service-browse' }, head, h('p', { class: 'hint' }, `No waypoints use ${name} yet.`));
    const field = FIELDS.some(([f]) => f === state.serviceBrowseField) ? state.serviceBrowseField : 'frequency';
    const facets = countServiceAttrFacets(entries, field);
    if (state.serviceBrowseValue == null || !facets.some((f) => String(f.value) === String(state.serviceBrowseValue))) state.serviceBrowseValue = facets[0]?.value ?? null;
    const matching = filterEntriesByServiceFacet(entries, field, state.serviceBrowseValue);
    const wps = new Map(state.waypoints.map((w) => [key(w.id), w]));
    const customers = new Map(state.clients.map((c) => [key(c.id), c]));
    const facetText = (value) => (field === 'gallons_per_cart' ? `${value} gal` : String(value));
    const combos = groupServiceEntriesByCombo(entries);
    return h('div', { class: 'service-browse' }, head,
      h('div', { class: 'segments browse-fields' }, FIELDS.map(([f, label]) => h('button', {
        type: 'button', class: 'segment', 'aria-pressed': String(f === field), dataset: { field: f },
        onclick: () => { state.serviceBrowseField = f; state.serviceBrowseValue = null; render(); },
      }, label))),
      h('div', { class: 'segments browse-values' }, facets.map((f) => h('button', {
        type: 'button', class: 'segment', 'aria-pressed': String(String(f.value) === String(state.serviceBrowseValue)), dataset: { value: String(f.value) },
        onclick: () => { state.serviceBrowseValue = f.value; render(); },
      }, `${facetText(f.value)} `, h('span', { class: 'count' }, String(f.count))))),
      h('p', { class: 'hint browse-count' }, `${matching.length} ${matching.length === 1 ? 'stop' : 'stops'} — click to edit in Customers`),
      matching.length
        ? h('ul', { class: 'browse-stops' }, matching.map((e) => {
          const w = wps.get(key(e.waypoint_id));
          return h('li', {}, h('button', {
            type: 'button', class: 'link-button', dataset: { waypointId: key(e.waypoint_id) },
            onclick: () => app.openWaypointInCustomers(e.waypoint_id, service.id),
          }, h('strong', {}, w?.label || w?.address || 'Stop'), ` ${customers.get(key(w?.customer_id))?.name ?? ''} · ${formatServiceBadge(e)}`));
        }))
        : h('p', { class: 'hint' }, 'No stops for this value.'),
      h('details', { class: 'combos' },
        h('summary', {}, `Combo distribution (read-only, ${combos.length} ${combos.length === 1 ? 'group' : 'groups'})`),
        h('table', {}, h('thead', {}, h('tr', {}, ['Frequency', 'Cans', 'Can size', 'Stops'].map((t) => h('th', {}, t)))),
          h('tbody', {}, combos.map((g) => h('tr', {}, h('td', {}, g.frequency), h('td', {}, String(g.cart_count)), h('td', {}, `${g.gallons_per_cart} gal`), h('td', {}, String(g.count))))))));
  }

  function renderDetail() {
    const isNew = state.selectedServiceId === 'new';
    const service = isNew ? { name: '', color: draftColor ?? nextServiceColor(state.services) } : serviceOf(state.selectedServiceId);
    if (!service) {
      state.selectedServiceId = null;
      renderList();
      return;
    }
    status = h('p', { class: 'status', id: 'service-status', role: 'status' });
    root.replaceChildren(h('div', { class: 'service-detail', dataset: { serviceId: key(state.selectedServiceId) } },
      h('div', { class: 'detail-head' }, h('span', { class: 'swatch', style: `background: ${service.color || DEFAULT_SERVICE_COLOR}` }),
        h('strong', {}, isNew ? 'New service' : service.name),
        h('button', { type: 'button', id: 'service-back', onclick: () => openService(null) }, 'BACK')),
      h('div', { class: 'field-grid' },
        h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Name'), h('input', { type: 'text', id: 'service-name', value: service.name ?? '' })),
        h('label', { class: 'field' }, h('span', { class: 'field-label' }, 'Color'), h('input', { type: 'color', id: 'service-color', value: service.color || DEFAULT_SERVICE_COLOR }))),
      h('div', { class: 'form-actions' },
        h('button', { type: 'button', class: 'primary', id: 'service-save', onclick: () => void saveService() }, 'Save Service'),
        h('button', { type: 'button', class: 'danger', id: 'service-delete', disabled: isNew, onclick: () => void deleteService() }, 'Delete Service')),
      status,
      isNew ? null : browse(service)));
  }

  function renderList() {
    const wps = new Map(state.waypoints.map((w) => [key(w.id), w]));
    const rows = [...state.services].map((s) => {
      const linked = entriesOf(s.id).map((e) => wps.get(key(e.waypoint_id))).filter(Boolean);
      return h('button', { type: 'button', class: 'list-row service-row', dataset: { serviceId: key(s.id) }, onclick: () => openService(s.id) },
        h('span', { class: 'swatch', style: `background: ${s.color || DEFAULT_SERVICE_COLOR}` }),
        h('span', { class: 'row-main' }, h('span', { class: 'row-title' }, s.name), h('span', { class: 'row-sub' }, linkedWaypointsCaption(linked, month()))));
    });
    root.replaceChildren(...(rows.length ? rows : [h('p', { class: 'empty' }, 'No services yet.')]),
      h('button', { type: 'button', class: 'primary', id: 'new-service', onclick: () => openService('new') }, '+ New Service'));
  }

  function render() {
    if (!root) return;
    if (state.selectedServiceId != null) renderDetail();
    else renderList();
  }

  return {
    id: 'services',
    label: 'Services',
    mount(section) {
      root = h('div', { class: 'services', id: 'service-list' });
      section.append(h('div', { class: 'tab-head' }, h('h2', {}, 'Services')), root);
    },
    render,
  };
}
