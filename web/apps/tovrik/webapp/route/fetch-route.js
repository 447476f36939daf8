// The route's rows from the data service, or from the device's offline copy. No display work.

import { isMissingWeekdaysError } from '../../../../shared/driver-route.js';
import { loadRouteOffline, offlineStatusOf, saveRouteOffline } from '../offline-store.js';

const ROUTE_COLUMNS = 'name, notes, polyline_coords, tile_bbox, osrm_response, weekdays';
const ROUTE_COLUMNS_OLD = 'name, notes, polyline_coords, tile_bbox, osrm_response';

// Reads here never retry: a failed one falls back to the device's copy at once, where the data
// client's own retries would keep a driver in a dead zone waiting seconds for the route.

async function fetchRouteRow(client, routeNumber) {
  const ask = (columns) => client.from('map_routes').select(columns).eq('route_number', routeNumber).limit(1).retry(false);
  let { data, error } = await ask(ROUTE_COLUMNS);
  if (error && isMissingWeekdaysError(error)) ({ data, error } = await ask(ROUTE_COLUMNS_OLD));
  if (error) throw error;
  return data?.[0] ?? null;
}

async function fetchName(client, table, id) {
  if (!id) return null;
  const { data, error } = await client.from(table).select('name').eq('id', id).limit(1).retry(false);
  if (error) return null;
  return data?.[0]?.name ?? null;
}

function metaOf(route, driverName, truckName) {
  return {
    name: route?.name ?? null,
    notes: route?.notes ?? '',
    polyline_coords: route?.polyline_coords ?? null,
    tile_bbox: route?.tile_bbox ?? null,
    weekdays: Array.isArray(route?.weekdays) ? route.weekdays : [],
    driverName,
    truckName,
  };
}

// { rows, meta, osrmResponse } from the service; throws when the stops or the route fail.
export async function fetchRouteOnline(client, { routeNumber, driverId, truckId }) {
  const [stops, route, driverName, truckName] = await Promise.all([
    client.from('map_published_waypoints').select('*').eq('route_number', routeNumber).order('sort_order', { ascending: true }).retry(false),
    fetchRouteRow(client, routeNumber),
    fetchName(client, 'map_users', driverId),
    fetchName(client, 'map_trucks', truckId),
  ]);
  if (stops.error) throw stops.error;
  return { rows: stops.data ?? [], meta: metaOf(route, driverName, truckName), osrmResponse: route?.osrm_response ?? null };
}

// The status of the copy as committed, or null when the write failed (what is on the device is
// then unknown and must be read).
export async function saveForOffline(routeNumber, { rows, meta, osrmResponse }) {
  try {
    return await saveRouteOffline(routeNumber, rows, meta, osrmResponse);
  } catch (err) {
    console.warn('[driver] offline save failed:', err);
    return null;
  }
}

// The stored copy when it holds at least one stop row, else null; `copy` is its status.
export async function readOfflineCopy(routeNumber) {
  try {
    const item = await loadRouteOffline(routeNumber);
    if (!Array.isArray(item?.waypoints) || item.waypoints.length === 0) return null;
    return {
      rows: item.waypoints,
      meta: metaOf(item.meta, item.meta?.driverName ?? null, item.meta?.truckName ?? null),
      osrmResponse: item.osrmResponse ?? null,
      copy: offlineStatusOf(item),
    };
  } catch (err) {
    console.warn('[driver] offline copy unreadable:', err);
    return null;
  }
}
