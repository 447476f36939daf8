// Structured pickup attributes of a (waypoint, service) entry: how often, how many cans, which
// size. Pure; shared by the admin editors, spreadsheet import and publishing.

export const FREQUENCY_OPTIONS = ['weekly', 'biweekly', 'monthly'];
export const GALLONS_OPTIONS = [30, 60, 95];
export const CART_COUNT_MIN = 1;
export const CART_COUNT_MAX = 12;
export const DEFAULT_SERVICE_ATTRS = { frequency: 'weekly', cart_count: 1, gallons_per_cart: 30 };

export function isDefaultOnServiceName(name) {
  return String(name ?? '').trim().toLowerCase() === 'garbage';
}

function nearestGallons(size) {
  if (GALLONS_OPTIONS.includes(size)) return size;
  // On a tie the smaller size wins: options are ascending and only a strictly closer one replaces.
  return GALLONS_OPTIONS.reduce((best, option) => (Math.abs(option - size) < Math.abs(best - size) ? option : best));
}

export function parseServiceDescriptor(text) {
  const value = String(text ?? '');
  if (value.trim() === '') return null;
  const match = /(\d+)\s*-\s*(\d+)\s*gal/i.exec(value) ?? /(\d+)\s*x\s*(\d+)(?:\s*gal(?:lons?)?)?/i.exec(value);
  if (!match) return null;
  const frequencyMatch = /weekly|bi-weekly|bi weekly|biweekly|monthly/i.exec(value);
  const frequency = frequencyMatch ? frequencyMatch[0].toLowerCase().replace(/[- ]/g, '') : 'weekly';
  return {
    cart_count: Math.min(CART_COUNT_MAX, Math.max(CART_COUNT_MIN, Number(match[1]))),
    gallons_per_cart: nearestGallons(Number(match[2])),
    frequency: FREQUENCY_OPTIONS.includes(frequency) ? frequency : 'weekly',
  };
}

// Missing values read as the defaults.
export function withServiceDefaults(entry) {
  return {
    frequency: entry?.frequency || DEFAULT_SERVICE_ATTRS.frequency,
    cart_count: Number(entry?.cart_count) || DEFAULT_SERVICE_ATTRS.cart_count,
    gallons_per_cart: Number(entry?.gallons_per_cart) || DEFAULT_SERVICE_ATTRS.gallons_per_cart,
  };
}

export function formatServiceBadge(entry) {
  if (!entry) return '';
  const { frequency, cart_count: cans, gallons_per_cart: size } = withServiceDefaults(entry);
  return `${cans} can${cans === 1 ? '' : 's'} (${cans * size} gal) · ${frequency}`;
}

export function formatServiceChipLabel(name, entry, enabled) {
  const label = String(name ?? '').trim() || 'Service';
  if (!enabled) return `+ Add ${label}`;
  return `${label} · ${formatServiceBadge(entry ?? DEFAULT_SERVICE_ATTRS)}`;
}

// One label per service that has an entry, in catalog order: "Garbage 2x95gal weekly".
export function buildPublishedServiceLabels(services, entryByServiceId) {
  const labels = [];
  for (const service of services ?? []) {
    const entry = entryByServiceId?.get ? entryByServiceId.get(String(service.id)) : entryByServiceId?.[service.id];
    if (!entry) continue;
    const { frequency, cart_count: cans, gallons_per_cart: size } = withServiceDefaults(entry);
    labels.push(`${String(service.name ?? '').trim() || 'Service'} ${cans}x${size}gal ${frequency}`);
  }
  return labels;
}

const FACET_FIELDS = ['frequency', 'cart_count', 'gallons_per_cart'];

// Entries grouped by (frequency, cans, size), defaults applied; the most common first.
export function groupServiceEntriesByCombo(entries) {
  const groups = new Map();
  for (const entry of entries ?? []) {
    const attrs = withServiceDefaults(entry);
    const key = `${attrs.frequency}|${attrs.cart_count}|${attrs.gallons_per_cart}`;
    if (!groups.has(key)) groups.set(key, { ...attrs, count: 0, waypointIds: [] });
    const group = groups.get(key);
    group.count += 1;
    group.waypointIds.push(entry?.waypoint_id);
  }
  return [...groups.values()].sort(
    (a, b) =>
      b.count - a.count ||
      a.frequency.localeCompare(b.frequency) ||
      a.cart_count - b.cart_count ||
      a.gallons_per_cart - b.gallons_per_cart,
  );
}

// [{ value, count }] of one attribute, the most common first, then by the value's text.
export function countServiceAttrFacets(entries, field) {
  if (!FACET_FIELDS.includes(field)) return [];
  const counts = new Map();
  for (const entry of entries ?? []) {
    const value = withServiceDefaults(entry)[field];
    counts.set(value, (counts.get(value) ?? 0) + 1);
  }
  return [...counts]
    .map(([value, count]) => ({ value, count }))
    .sort((a, b) => b.count - a.count || String(a.value).localeCompare(String(b.value)));
}

export function filterEntriesByServiceFacet(entries, field, value) {
  if (!FACET_FIELDS.includes(field)) return [];
  return (entries ?? []).filter((entry) => String(withServiceDefaults(entry)[field]) === String(value));
}
