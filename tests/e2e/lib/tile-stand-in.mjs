// A loopback raster tile server: every tile a small solid-colour PNG, with CORS, except the
// tiles `missing(z, x, y)` picks, which answer 404. Requests are recorded.
import http from 'node:http';
import { once } from 'node:events';
import zlib from 'node:zlib';

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body) >>> 0);
  return Buffer.concat([length, body, crc]);
}

// A size × size RGB PNG of one colour ([r, g, b]).
export function solidPng([r, g, b], size = 256) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const row = Buffer.alloc(1 + size * 3);
  for (let x = 0; x < size; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export async function startTileStandIn({ color = [163, 217, 165], missing = () => false } = {}) {
  const png = solidPng(color);
  const requests = [];
  const server = http.createServer((req, res) => {
    const m = /^\/(\d+)\/(\d+)\/(\d+)\.png$/.exec(new URL(req.url, 'http://x').pathname);
    requests.push(req.url);
    res.setHeader('access-control-allow-origin', '*');
    if (!m || missing(Number(m[1]), Number(m[2]), Number(m[3]))) {
      res.statusCode = 404;
      return res.end('no tile');
    }
    res.setHeader('content-type', 'image/png');
    res.end(png);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, template: `${origin}/{z}/{x}/{y}.png`, requests, close: () => server.close() };
}
