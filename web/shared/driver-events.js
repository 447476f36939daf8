// The pickup event a confirmed stop writes, and the run totals it adds to. Pure.

export const PICKUP_OUTCOME_COLLECTED = 'collected';
export const PICKUP_OUTCOME_NOTHING_OUT = 'nothing_out';
export const DEFAULT_GALLONS_PER_CAN = 30;
export const EXTRAS_TILE_MAX = 6; // largest whole-can tile
export const EXTRAS_BUMP_MAX = 999; // cap of the keypad's Extras+
export const EXTRA_CANS_MAX = 9999;
export const PICKUP_EVENTS_TABLE = 'map_waypoint_pickup_events';

const QUARTER_GLYPHS = ['', '¼', '½', '¾'];

export function clampExtraCans(value, max = EXTRA_CANS_MAX) {
  const n = typeof value === 'number' ? value : Number(value);
  if (value === null || value === undefined || value === '' || !Number.isFinite(n)) return 0;
  return Math.min(max, Math.max(0, Math.round(n * 4) / 4));
}

export function formatExtraCansLabel(cans) {
  const quarters = Math.round(clampExtraCans(cans) * 4);
  const whole = Math.floor(quarters / 4);
  const glyph = QUARTER_GLYPHS[quarters % 4];
  if (whole === 0) return glyph || '0';
  return `${whole}${glyph}`;
}

function gallonsPerCan(waypoint) {
  const raw = waypoint?.gallonsPerCart ?? waypoint?.gallons_per_cart;
  const n = typeof raw === 'number' ? raw : Number(raw);
  return raw !== null && raw !== undefined && raw !== '' && Number.isFinite(n) && n !== 0 ? n : DEFAULT_GALLONS_PER_CAN;
}

const firstPresent = (...values) => {
  for (const v of values) if (v !== undefined && v !== null && v !== '') return v;
  return null;
};

// `clientEventId` is the key made on the device when the driver confirms: the write and every
// replay of this row carry it, so the data service keeps one row per confirmation.
export function buildPickupEventPayload({
  waypoint, cans, note, outcome, identity, sessionId, recordedAt, clientEventId,
} = {}) {
  const nothingOut = outcome === PICKUP_OUTCOME_NOTHING_OUT;
  const extraCans = nothingOut ? 0 : clampExtraCans(cans);
  const extraGallons = Math.min(EXTRA_CANS_MAX, Math.max(0, Math.round(extraCans * gallonsPerCan(waypoint))));
  const row = {
    route_number: firstPresent(identity?.route_number, identity?.routeNumber),
    published_waypoint_id: firstPresent(waypoint?.id),
    waypoint_id: firstPresent(waypoint?.waypointId, waypoint?.source_waypoint_id, waypoint?.waypoint_id),
    customer_id: firstPresent(waypoint?.customerId, waypoint?.customer_id, waypoint?.client_id),
    driver_id: firstPresent(identity?.driver_id, identity?.driverId),
    truck_id: firstPresent(identity?.truck_id, identity?.truckId),
    session_id: firstPresent(sessionId),
    pickup_outcome: nothingOut ? PICKUP_OUTCOME_NOTHING_OUT : PICKUP_OUTCOME_COLLECTED,
    extra_cans: extraCans,
    extra_gallons: extraGallons,
    note: typeof note === 'string' ? note.trim() : '',
    recorded_at: recordedAt ?? new Date().toISOString(),
  };
  if (clientEventId) row.client_event_id = String(clientEventId);
  return row;
}

// "Garbage: 2 cans (192 gal) · Weekly": only when the stop has both a cart count and a size.
export function formatServiceLine(record) {
  const count = Number(record?.cartCount);
  const gallons = Number(record?.gallonsPerCart);
  if (!(count > 0) || !(gallons > 0)) return '';
  const frequency = typeof record.frequency === 'string' && record.frequency.trim() ? ` · ${record.frequency.trim()}` : '';
  return `Garbage: ${count} can${count === 1 ? '' : 's'} (${Math.round(count * gallons * 100) / 100} gal)${frequency}`;
}

export function applyPickupToSession(session, event) {
  if (!session) return null;
  const gallons = Number(event?.extra_gallons);
  return {
    ...session,
    stops_serviced: (Number(session.stops_serviced) || 0) + 1,
    total_extra_gallons: (Number(session.total_extra_gallons) || 0) + (Number.isFinite(gallons) ? gallons : 0),
  };
}

export function getSimulatorAdvanceIntent({ routeStarted, action, hasCurrentPosition }) {
  if (!routeStarted) return 'start-route';
  if (action === 'skip-stop') return hasCurrentPosition ? 'preserve-current-position' : 'continue-from-route';
  if (action === 'advance-stop') return 'merge-to-current-leg';
  return 'continue-from-route';
}
