// The published snapshot of a route: Home first, then every currently active stop in route
// order, flattened with its customer, services and photo fields. The launcher and the driver app
// read only these rows. Pure.

import { isHomeUsable, isStopCurrentlyActive } from './route-stops.js';
import { buildPublishedServiceLabels, isDefaultOnServiceName } from './service-attrs.js';
import { normalizeAlert } from './waypoint-alerts.js';

const text = (value) => (value === null || value === undefined ? '' : String(value));

export function homePublishedRow(routeNumber, home) {
  return {
    route_number: routeNumber,
    waypoint_id: null,
    customer_id: null,
    address: text(home.address),
    lat: Number(home.lat),
    lon: Number(home.lon),
    sort_order: 0,
    nickname: text(home.name).trim() || 'Home',
    is_home: true,
    customer_name: '',
    service_names: [],
    service_colors: [],
    frequency: null,
    cart_count: null,
    gallons_per_cart: null,
    cadence_anchor_date: null,
    notes: text(home.notes),
    alert: '',
    photo_url: '',
    photo_provider: '',
    photo_ref: '',
    photo_attribution: '',
    photo_captured_at: null,
    photo_status: 'pending',
    street_view_status: 'unknown',
    street_view_pano_id: '',
  };
}

// route: { route_number, is_active }; stopIds in route order; services in catalog order;
// entries: map_waypoint_services rows. Returns [] when nothing may be published.
export function buildPublishedRows({ route, home, stopIds, waypointsById, customersById, services, entries, month }) {
  if (route?.is_active !== true || !isHomeUsable(home)) return [];
  const active = stopIds.map((id) => waypointsById.get(String(id))).filter((w) => isStopCurrentlyActive(w, month));
  if (active.length === 0) return [];
  const defaultService = (services ?? []).find((s) => isDefaultOnServiceName(s.name));
  const entriesOf = new Map();
  for (const entry of entries ?? []) {
    const key = String(entry.waypoint_id);
    if (!entriesOf.has(key)) entriesOf.set(key, new Map());
    entriesOf.get(key).set(String(entry.service_id), entry);
  }
  const rows = active.map((waypoint, index) => {
    const mine = entriesOf.get(String(waypoint.id)) ?? new Map();
    const primary = defaultService ? mine.get(String(defaultService.id)) : undefined;
    return {
      route_number: route.route_number,
      waypoint_id: waypoint.id,
      customer_id: waypoint.customer_id ?? null,
      address: text(waypoint.address),
      lat: waypoint.lat ?? null,
      lon: waypoint.lon ?? null,
      sort_order: index + 1,
      nickname: text(waypoint.label),
      is_home: false,
      customer_name: text(customersById.get(String(waypoint.customer_id))?.name),
      service_names: buildPublishedServiceLabels(services, mine),
      service_colors: (services ?? []).filter((s) => mine.has(String(s.id))).map((s) => s.color || '#3b82f6'),
      frequency: primary?.frequency ?? null,
      cart_count: primary?.cart_count ?? null,
      gallons_per_cart: primary?.gallons_per_cart ?? null,
      cadence_anchor_date: primary?.cadence_anchor_date ?? null,
      notes: text(waypoint.notes),
      alert: normalizeAlert(waypoint.alert),
      photo_url: text(waypoint.photo_url),
      photo_provider: text(waypoint.photo_provider),
      photo_ref: text(waypoint.photo_ref),
      photo_attribution: text(waypoint.photo_attribution),
      photo_captured_at: waypoint.photo_captured_at ?? null,
      photo_status: waypoint.photo_status || 'pending',
      street_view_status: waypoint.street_view_status || 'unknown',
      street_view_pano_id: text(waypoint.street_view_pano_id),
    };
  });
  return [homePublishedRow(route.route_number, home), ...rows];
}

// A refused column of an older database: retry without `alert`, then without the anchor too.
export function isMissingColumnError(error, column) {
  const message = `${error?.message ?? ''} ${error?.details ?? ''}`.toLowerCase();
  return message.includes(column) || message.includes('schema cache') || message.includes('column');
}

export function withoutColumns(rows, columns) {
  return rows.map((row) => {
    const copy = { ...row };
    for (const column of columns) delete copy[column];
    return copy;
  });
}
