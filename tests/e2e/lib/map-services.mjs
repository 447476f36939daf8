// Loopback stand-ins for the driver map's outside services: a vector tile server (TileJSON at
// /planet, tiles with one empty layer, no sprite or glyphs) and the weather forecast service with a recorded
// answer. Every request is kept so tests can see what the page asked.
import { once } from 'node:events';
import http from 'node:http';

// An Open-Meteo answer for Monaco, trimmed to what the page reads.
export const FORECAST_ANSWER = {
  latitude: 43.74,
  longitude: 7.42,
  current_units: { temperature_2m: '°F', weathercode: 'wmo code' },
  current: { time: '2026-12-15T14:00', interval: 900, temperature_2m: 57.4, weathercode: 3 },
};

// A vector tile holding one layer ("water", version 2, extent 4096) with no features: drawn as
// nothing, but a real answer a sync may keep.
export const EMPTY_LAYER_TILE = Buffer.from([0x1a, 0x0c, 0x78, 0x02, 0x0a, 0x05, ...Buffer.from('water'), 0x28, 0x80, 0x20]);

const ONE_PIXEL_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

export async function startMapServices({ forecast = FORECAST_ANSWER } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url);
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (url.pathname === '/planet') {
      res.setHeader('content-type', 'application/json');
      return res.end(JSON.stringify({
        tilejson: '2.0.0', minzoom: 0, maxzoom: 14,
        tiles: [`http://127.0.0.1:${server.address().port}/tiles/{z}/{x}/{y}.pbf`],
      }));
    }
    if (url.pathname.startsWith('/tiles/')) {
      res.setHeader('content-type', 'application/x-protobuf');
      return res.end(EMPTY_LAYER_TILE);
    }
    // The style, sprite sheets and glyph ranges a sync keeps beside the tiles: small stand-ins.
    if (url.pathname === '/styles/bright' || /^\/sprites\/.+\.json$/.test(url.pathname)) {
      res.setHeader('content-type', 'application/json');
      return res.end(url.pathname.startsWith('/styles/') ? JSON.stringify({ version: 8, sources: {}, layers: [] }) : '{}');
    }
    if (/^\/sprites\/.+\.png$/.test(url.pathname) || url.pathname.startsWith('/fonts/')) {
      return res.end(url.pathname.endsWith('.png') ? ONE_PIXEL_PNG : EMPTY_LAYER_TILE);
    }
    if (url.pathname === '/v1/forecast') {
      res.setHeader('content-type', 'application/json');
      return res.end(JSON.stringify(forecast));
    }
    res.statusCode = 404;
    return res.end();
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    // The settings a data service hands to the pages through /tovrik-config.json.
    env: { TOVRIK_TILE_SERVER: origin, TOVRIK_WEATHER_URL: `${origin}/v1/forecast` },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
