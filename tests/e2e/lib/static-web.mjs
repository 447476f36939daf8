// A small static file server for page-module tests in Chromium: web/ on 127.0.0.1 and a free
// port, plus extra in-memory pages (for example a blank page that imports a module under test).
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const webDir = path.join(repoRoot, 'web');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// Every answer carries an ETag of its bytes, as the real page servers do, and its number in
// X-Answer, so a test can tell a kept answer from a later one.
let answers = 0;
function send(req, res, type, body) {
  const tag = `"${createHash('sha1').update(body).digest('hex')}"`;
  res.setHeader('ETag', tag);
  res.setHeader('X-Answer', String(++answers));
  if (req.headers['if-none-match'] === tag) {
    res.statusCode = 304;
    return res.end();
  }
  res.setHeader('content-type', type);
  return res.end(body);
}

// `pages`: { '/__test__/blank.html': '<!doctype html>...' }; a value may also be
// { type, body } for another content type (for example the runtime config). The object is read
// at each request, so a test may change a page.
export async function serveWeb({ pages = {} } = {}) {
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://127.0.0.1');
    res.setHeader('Cache-Control', 'no-store');
    if (pathname in pages) {
      const page = pages[pathname];
      return send(req, res, typeof page === 'string' ? TYPES['.html'] : page.type, typeof page === 'string' ? page : page.body);
    }
    const file = path.join(webDir, decodeURIComponent(pathname));
    if (!file.startsWith(webDir + path.sep)) {
      res.statusCode = 400;
      return res.end();
    }
    fs.readFile(file, (err, body) => {
      if (err) {
        res.statusCode = 404;
        return res.end('Not found');
      }
      send(req, res, TYPES[path.extname(file)] ?? 'application/octet-stream', body);
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    async close() {
      server.closeAllConnections?.();
      server.close();
      await once(server, 'close');
    },
  };
}
