// Publishing a route: its snapshot rows rewritten from the loaded state. Throws on any failure,
// so a caller never reports success for a route whose snapshot is stale.

import { buildPublishedRows, isMissingColumnError, withoutColumns } from '../shared/publish-snapshot.js';
import { clearRouteOffline } from '../apps/tovrik/webapp/offline-store.js';
import { TABLES } from './state.js';

const byIdMap = (rows) => new Map(rows.map((row) => [String(row.id), row]));

function failure(step, error) {
  return new Error(`${step}: ${error?.message ?? error}`);
}

export function createPublisher({ client, state }) {
  // One publish per route at a time: two overlapping ones would both clear the snapshot before
  // either wrote it, and the route would end up with every stop twice.
  const publishing = new Map();

  async function insertRows(rows) {
    let { error } = await client.from(TABLES.publishedWaypoints).insert(rows);
    if (error && isMissingColumnError(error, 'alert')) {
      ({ error } = await client.from(TABLES.publishedWaypoints).insert(withoutColumns(rows, ['alert'])));
    }
    if (error && isMissingColumnError(error, 'cadence_anchor_date')) {
      ({ error } = await client.from(TABLES.publishedWaypoints).insert(withoutColumns(rows, ['alert', 'cadence_anchor_date'])));
    }
    if (error) throw failure('Publishing the stops failed', error);
  }

  // The rows are built from the loaded state when the publish starts, before the first write,
  // so a reload running beside the publish cannot change what is published.
  async function publishOnce(number) {
    const route = state.routes.find((r) => Number(r.route_number) === number);
    const stopIds = state.routeWaypoints
      .filter((link) => Number(link.route_number) === number)
      .sort((a, b) => (Number(a.sort_order) || 0) - (Number(b.sort_order) || 0))
      .map((link) => link.waypoint_id);
    const rows = buildPublishedRows({
      route,
      home: state.home,
      stopIds,
      waypointsById: byIdMap(state.waypoints),
      customersById: byIdMap(state.clients),
      services: state.services,
      entries: state.waypointServices,
      month: new Date().getMonth() + 1,
    });

    // The old snapshot, this device's offline copy and the route's routing cache go together, so
    // that every device sees the route as not synced; the new snapshot is written only after.
    const [removed, cleared] = await Promise.all([
      client.from(TABLES.publishedWaypoints).delete().eq('route_number', number),
      client.from(TABLES.routes).update({ osrm_response: null, polyline_coords: null, tile_bbox: null }).eq('route_number', number),
      clearRouteOffline(number).catch((err) => console.error('Clearing this device’s offline copy failed:', err)),
    ]);
    if (removed.error) throw failure('Clearing the published stops failed', removed.error);
    if (cleared.error) throw failure('Clearing the route cache failed', cleared.error);
    if (rows.length) await insertRows(rows);
    return rows.length;
  }

  function syncPublishedRoute(routeNumber) {
    const number = Number(routeNumber);
    const run = (publishing.get(number) ?? Promise.resolve()).catch(() => {}).then(() => publishOnce(number));
    publishing.set(number, run);
    const forget = () => {
      if (publishing.get(number) === run) publishing.delete(number);
    };
    run.then(forget, forget);
    return run;
  }

  async function syncAllPublishedRoutes() {
    const numbers = [...state.routes].map((r) => Number(r.route_number)).sort((a, b) => a - b);
    for (const number of numbers) await syncPublishedRoute(number);
  }

  return { syncPublishedRoute, syncAllPublishedRoutes };
}
