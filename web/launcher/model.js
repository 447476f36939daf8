// The launcher's decisions on plain values: which trucks and routes a driver sees, how a route
// card reads, resuming from the address, the cache, the offline badge and the GPS pill.

export const LOAD_TIMEOUT_MS = 7000;
export const DEFAULT_BAUD = 9600;

const LIST_KEYS = ['drivers', 'trucks', 'driverRoutes', 'driverTrucks', 'routes', 'publishedWaypoints'];

const sameId = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

export function emptyLauncherData() {
  return { drivers: [], trucks: [], driverRoutes: [], driverTrucks: [], routes: [], publishedWaypoints: [] };
}

// The device file may be missing, cut short by a failed write, or from an older page: anything
// that is not an object counts as no cache, and missing lists as empty ones. The cache holds
// one team's drivers (with their PIN verifiers) and addresses, so it counts only for the team
// that wrote it: a cache of another team, or an untagged one from before the tag, is none.
export function parseLauncherCache(text, teamId) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  if (!sameTeam(value.teamId, teamId)) return null;
  const data = emptyLauncherData();
  for (const key of LIST_KEYS) {
    if (Array.isArray(value[key])) data[key] = value[key].filter((row) => row && typeof row === 'object');
  }
  if (typeof value.savedAt === 'string') data.savedAt = value.savedAt;
  return data;
}

const sameTeam = (a, b) => typeof a === 'string' && a !== '' && a === b;

// The text written to the device file: the lists, the time they were read and their team.
export function launcherCacheText(data, teamId) {
  return JSON.stringify({ ...data, teamId });
}

const pad2 = (n) => String(n).padStart(2, '0');

// "YYYY-MM-DD HH:MM" in local time, or "previously" without a usable time.
export function formatSyncedAt(savedAt) {
  if (typeof savedAt !== 'string' && typeof savedAt !== 'number') return 'previously';
  const when = new Date(savedAt);
  if (savedAt === '' || Number.isNaN(when.getTime())) return 'previously';
  const year = String(when.getFullYear()).padStart(4, '0');
  return `${year}-${pad2(when.getMonth() + 1)}-${pad2(when.getDate())} ${pad2(when.getHours())}:${pad2(when.getMinutes())}`;
}

export function offlineBadgeText(savedAt) {
  return `Offline (synced ${formatSyncedAt(savedAt)})`;
}

export { gridColumns, initialLetter } from '../shared/pick-cards.js';

export function trucksForDriver(data, driverId) {
  const linked = new Set(
    data.driverTrucks.filter((link) => sameId(link.driver_id, driverId)).map((link) => String(link.truck_id)),
  );
  return data.trucks.filter((truck) => linked.has(String(truck.id)));
}

function positionOf(entry) {
  const n = Number(entry.position);
  return Number.isFinite(n) ? n : Number.POSITIVE_INFINITY;
}

export function routeEntriesForDriver(data, driverId) {
  return data.driverRoutes
    .filter((entry) => sameId(entry.driver_id, driverId))
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => positionOf(a.entry) - positionOf(b.entry) || a.index - b.index)
    .map(({ entry }) => entry);
}

function sortKey(row) {
  const n = Number(row.sort_order);
  return row.sort_order === null || row.sort_order === undefined || !Number.isFinite(n) ? Number.POSITIVE_INFINITY : n;
}

// Ordered by sort_order; a repeated sort_order (a publish that ran twice at once) counts once.
export function normalizePublishedRows(rows) {
  const seen = new Set();
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => sortKey(a.row) - sortKey(b.row) || a.index - b.index)
    .map(({ row }) => row)
    .filter((row) => {
      const key = String(row.sort_order);
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
}

export function routeCaption(route, home, routeNumber) {
  const name = typeof route?.name === 'string' ? route.name.trim() : '';
  if (name) return name;
  const nickname = typeof home?.nickname === 'string' ? home.nickname.trim() : '';
  if (nickname) return nickname;
  const street = typeof home?.address === 'string' ? home.address.split(',')[0].trim() : '';
  if (street) return street;
  return `Route ${routeNumber}`;
}

export function stopCountLabel(count) {
  return `${count} ${count === 1 ? 'stop' : 'stops'}`;
}

// One card per route slot of the driver, in slot order.
export function routeCardsForDriver(data, driverId) {
  const routes = new Map(data.routes.map((route) => [String(route.route_number), route]));
  const published = new Map();
  for (const row of data.publishedWaypoints) {
    const key = String(row.route_number);
    if (!published.has(key)) published.set(key, []);
    published.get(key).push(row);
  }
  return routeEntriesForDriver(data, driverId).map((entry) => {
    const key = String(entry.route_number);
    const route = routes.get(key);
    const rows = normalizePublishedRows(published.get(key) ?? []);
    const home = rows.find((row) => row.is_home === true) ?? rows[0] ?? null;
    const available = rows.length > 0 && route?.is_active !== false;
    const stops = Math.max(0, rows.length - 1);
    return {
      position: entry.position,
      routeNumber: entry.route_number,
      caption: routeCaption(route, home, entry.route_number),
      available,
      detail: available ? stopCountLabel(stops) : 'Unavailable',
      stops,
    };
  });
}

// The driver app sends the driver back with ?driver=…&truck=…: land on that driver's routes,
// but only for a real pair this driver may use.
export function resumeSelection(data, params) {
  const driverId = params.get('driver');
  const truckId = params.get('truck');
  if (!driverId || !truckId) return null;
  const driver = data.drivers.find((d) => sameId(d.id, driverId));
  const truck = data.trucks.find((t) => sameId(t.id, truckId));
  if (!driver || !truck) return null;
  const linked = data.driverTrucks.some((link) => sameId(link.driver_id, driverId) && sameId(link.truck_id, truckId));
  return linked ? { driver, truck } : null;
}

// The address without the resume pair, for replacing the history entry.
export function addressWithoutResume(href) {
  const url = new URL(href);
  url.searchParams.delete('driver');
  url.searchParams.delete('truck');
  return `${url.pathname}${url.search}${url.hash}`;
}

export function truckGpsSetting(truck) {
  const port = typeof truck?.gps_port === 'string' ? truck.gps_port.trim() : '';
  const baud = Number(truck?.gps_baud);
  return { port, baud: Number.isFinite(baud) && baud > 0 ? baud : DEFAULT_BAUD };
}

export function gpsPillState(savedPort, active) {
  if (!savedPort) return { state: 'missing', text: 'GPS · not set' };
  if (active) return { state: 'connected', text: `GPS · ${savedPort} ✓` };
  return { state: 'pending', text: `GPS · ${savedPort} …` };
}

export function gpsDialogText(truckName) {
  const name = typeof truckName === 'string' && truckName.trim() ? truckName.trim() : 'this truck';
  return `GPS is configured once per truck by an administrator. Open Admin → Trucks → ${name} and set the GPS COM port. The driver app then auto-connects every time you log in on this truck.`;
}

export function offlineMessage(browserOnline) {
  return browserOnline === false
    ? 'No internet and no cached data on this device. Connect once to sync.'
    : 'Could not load data.';
}

// A database from before map_users: PostgREST's 42P01, or a message naming the table as missing.
export function isMissingUsersTable(error) {
  if (!error) return false;
  if (error.code === '42P01') return true;
  const text = [error.message, error.details, error.hint]
    .filter((part) => typeof part === 'string')
    .join(' ')
    .toLowerCase();
  if (!text.includes('map_users')) return false;
  return ['does not exist', 'could not find', 'schema cache', 'undefined table'].some((words) => text.includes(words));
}

export function withoutSimulators(rows) {
  return rows.filter((row) => row.is_simulator !== true);
}

export function timeoutError(limitMs) {
  return new Error(`launcher load timed out after ${limitMs}ms`);
}

// Settles with the promise, or rejects with the time-out error once `limitMs` has passed.
export function withTimeout(promise, limitMs, { setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimer(() => reject(timeoutError(limitMs)), limitMs);
  });
  return Promise.race([promise, limit]).finally(() => clearTimer(timer));
}

// True while a fresh server copy may replace the cards: the driver has not started picking.
export function mayRedrawUnderDriver({ step, pinOpen }) {
  return step === 'driver' && !pinOpen;
}

// After a refresh the selection points at the fresh rows with the same ids; a row that is gone
// keeps the old object so the driver's choice stands.
export function refreshSelection(selected, freshRows) {
  if (!selected) return selected;
  return freshRows.find((row) => sameId(row.id, selected.id)) ?? selected;
}
