// What the Customers and Services tabs show about customers, waypoints, services and pickups:
// search, names, counts, badges and captions. Pure: plain rows in, text out.

import { isInSeason, isStopCurrentlyActive } from './route-stops.js';
import { hasAlert } from './waypoint-alerts.js';

export const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
export const NO_SERVICE_COLOR = '#8f8b83';
export const DEFAULT_SERVICE_COLOR = '#3b82f6';
const NEW_SERVICE_COLORS = ['#ef4444', '#f59e0b', '#a855f7', '#14b8a6', '#ec4899', '#6366f1', '#06b6d4', '#84cc16'];
const FALLBACK_SERVICE_COLOR = '#7c3aed';

const key = (id) => String(id);
const lower = (value) => String(value ?? '').toLowerCase();

// Customers whose own fields, waypoints or service names hold the text; all when it is blank.
export function filterClients({ clients, waypoints, entries, services }, query) {
  const q = lower(query).trim();
  const sorted = [...(clients ?? [])].sort((a, b) => String(a.name ?? '').localeCompare(String(b.name ?? '')));
  if (!q) return sorted;
  const serviceName = new Map((services ?? []).map((s) => [key(s.id), s.name]));
  const haystack = new Map();
  const add = (customerId, ...values) => haystack.set(key(customerId), `${haystack.get(key(customerId)) ?? ''}\n${values.map(lower).join('\n')}`);
  const owner = new Map();
  for (const w of waypoints ?? []) {
    owner.set(key(w.id), w.customer_id);
    add(w.customer_id, w.label, w.address, w.notes);
  }
  for (const e of entries ?? []) {
    const customerId = owner.get(key(e.waypoint_id));
    if (customerId != null) add(customerId, serviceName.get(key(e.service_id)));
  }
  return sorted.filter((c) => [c.name, c.phone, c.email, c.notes].some((v) => lower(v).includes(q)) || (haystack.get(key(c.id)) ?? '').includes(q));
}

// "New Client {n}" with the smallest n no customer is named (in any letter case).
export function nextNewClientName(clients) {
  const taken = new Set((clients ?? []).map((c) => lower(c.name).trim()));
  let n = 1;
  while (taken.has(`new client ${n}`)) n += 1;
  return `New Client ${n}`;
}

export function clientContact(client) {
  return String(client?.phone ?? '').trim() || String(client?.email ?? '').trim() || 'No contact info';
}

function countCaption(waypoints, month, { none, one, many }) {
  if (!waypoints.length) return none;
  const active = waypoints.filter((w) => isStopCurrentlyActive(w, month)).length;
  const hidden = waypoints.length - active;
  return `${active} ${active === 1 ? one : many}${hidden ? ` (+${hidden} hidden)` : ''}`;
}

// The customer list pill: "0 wp", else "2 wp (+1 hidden)".
export function waypointPill(waypoints, month) {
  return countCaption(waypoints ?? [], month, { none: '0 wp', one: 'wp', many: 'wp' });
}

// The service list caption of the waypoints that carry a service.
export function linkedWaypointsCaption(waypoints, month) {
  return countCaption(waypoints ?? [], month, { none: 'No waypoints', one: 'waypoint', many: 'waypoints' });
}

// Badges on a waypoint's address line, in their fixed order; a season not holding `month` dims.
export function waypointBadges(waypoint, month) {
  const badges = [];
  if (hasAlert(waypoint?.alert)) badges.push({ text: 'ALERT', kind: 'alert' });
  if (String(waypoint?.notes ?? '').trim()) badges.push({ text: 'NOTE', kind: 'note' });
  if (waypoint?.needs_geocode === true) badges.push({ text: 'NEEDS GEOCODE', kind: 'geocode' });
  if (waypoint?.is_inactive === true) badges.push({ text: 'INACTIVE', kind: 'inactive' });
  const start = Number(waypoint?.seasonal_start_month);
  const end = Number(waypoint?.seasonal_end_month);
  if (start >= 1 && start <= 12 && end >= 1 && end <= 12) {
    badges.push({ text: `SEASONAL ${MONTH_NAMES[start - 1]}–${MONTH_NAMES[end - 1]}`, kind: 'seasonal', dim: !isInSeason(waypoint, month) });
  }
  return badges;
}

// A chip's background: one colour, or equal bands at 135°; grey without services.
export function serviceColorsBackground(colors) {
  const list = (colors ?? []).filter(Boolean);
  if (list.length === 0) return NO_SERVICE_COLOR;
  if (list.length === 1) return list[0];
  const band = 100 / list.length;
  const stops = list.map((c, i) => `${c} ${+(i * band).toFixed(2)}% ${+((i + 1) * band).toFixed(2)}%`);
  return `linear-gradient(135deg, ${stops.join(', ')})`;
}

// The colours of a waypoint's services, in catalog order.
export function waypointServiceColors(waypointId, entries, services) {
  const on = new Set((entries ?? []).filter((e) => key(e.waypoint_id) === key(waypointId)).map((e) => key(e.service_id)));
  return (services ?? []).filter((s) => on.has(key(s.id))).map((s) => s.color || DEFAULT_SERVICE_COLOR);
}

export function nextServiceColor(services) {
  const used = new Set((services ?? []).map((s) => lower(s.color)));
  return NEW_SERVICE_COLORS.find((c) => !used.has(c)) ?? FALLBACK_SERVICE_COLOR;
}

// ---- recent pickups and stop proofs --------------------------------------------------------------

const DAY_MS = 24 * 60 * 60 * 1000;
const pad2 = (n) => String(n).padStart(2, '0');

export function formatShortDate(value) {
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return `${MONTH_NAMES[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
}

export function formatShortDateTime(value) {
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return `${formatShortDate(d)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// Cans in quarter steps: 1.5 reads "1½", 0.75 reads "¾", 0 reads "0".
export function quarterCansLabel(cans) {
  const n = Number(cans);
  const quarters = Number.isFinite(n) ? Math.min(9999 * 4, Math.max(0, Math.round(n * 4))) : 0;
  const whole = Math.floor(quarters / 4);
  const glyph = ['', '¼', '½', '¾'][quarters % 4];
  if (whole === 0) return glyph || '0';
  return `${whole}${glyph}`;
}

export function pickupBadge(event) {
  if (event?.pickup_outcome === 'nothing_out') return 'Nothing out';
  const gallons = Number(event?.extra_gallons) || 0;
  const cans = Number(event?.extra_cans) || 0;
  if (cans > 0) return `+${quarterCansLabel(cans)} can${cans > 1 ? 's' : ''} (${gallons} gal)`;
  return `+${gallons} gal`;
}

// Extra gallons recorded within the 30 × 24 hours before `now`.
export function extraGallonsLast30Days(events, now = Date.now()) {
  const since = now - 30 * DAY_MS;
  return (events ?? []).reduce((sum, e) => {
    const at = Date.parse(e?.recorded_at);
    return Number.isFinite(at) && at >= since && at <= now ? sum + (Number(e.extra_gallons) || 0) : sum;
  }, 0);
}
