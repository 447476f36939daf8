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
