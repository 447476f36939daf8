// Route 1 of a test team: home and three stops on Monaco's streets, with its stored route
// response (one leg per stop and one back home) asked of tovrik-server's routing API.
import { insertRows } from './team-data.mjs';

const QUERY = 'overview=full&geometries=geojson&steps=true&annotations=true&continue_straight=true';
export const LOOP = [[7.4197, 43.7363], [7.4230, 43.7390], [7.4270, 43.7410], [7.4215, 43.7335], [7.4197, 43.7363]];

export async function seedMonacoLoop(server, client) {
  const answer = await (await fetch(`${server.origin}/osrm/route/v1/driving/${LOOP.map((p) => p.join(',')).join(';')}?${QUERY}`)).json();
  if (answer.code !== 'Ok') throw new Error(`the loop did not route: ${answer.code}`);
  const full = answer.routes[0];
  const at = answer.waypoints.map((w) => w.location);
  await insertRows(client, 'map_routes', [{
    route_number: 1, name: 'Harbour loop', is_active: true, osrm_response: full, polyline_coords: full.geometry,
    tile_bbox: { west: 7.41, south: 43.72, east: 7.44, north: 43.75 },
  }]);
  const row = (i, extra) => ({ route_number: 1, sort_order: i, is_home: false, lat: at[i][1], lon: at[i][0], ...extra });
  await insertRows(client, 'map_published_waypoints', [
    row(0, { is_home: true, nickname: 'Depot', address: '1 Quai Antoine, Monaco' }),
    row(1, { nickname: 'Roqueville', address: '5 Avenue de Roqueville, Monaco' }),
    row(2, { nickname: 'Madone', address: '3 Avenue de la Madone, Monaco' }),
    row(3, { nickname: 'Port', address: '8 Boulevard Albert 1er, Monaco' }),
  ]);
  return full;
}
