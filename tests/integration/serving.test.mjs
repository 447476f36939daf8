// Pages, runtime config, CORS and the project key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, tempDataDir, rawHttp, rawFetch } from './support/harness.mjs';

test('serving pages, config, CORS and the API key check', async (t) => {
  const dataDir = tempDataDir(t);
  const web = tempDataDir(t);
  mkdirSync(join(web, 'login'));
  writeFileSync(join(web, 'index.html'), '<!doctype html><title>launcher</title>');
  writeFileSync(join(web, 'login', 'index.html'), '<!doctype html><title>login</title>');
  writeFileSync(join(web, 'app.js'), 'export {};');
  writeFileSync(join(dataDir, 'secret.txt'), 'not for the web');
  const server = await startServer(dataDir, ['--web', web]);
  t.after(() => server.stop());

  const config = server.config;
  assert.equal(config.supabaseUrl, server.url, 'its own origin');
  assert.match(config.supabaseAnonKey, /^[\w-]+\.[\w-]+\.[\w-]+$/);
  const payload = JSON.parse(Buffer.from(config.supabaseAnonKey.split('.')[1], 'base64url'));
  assert.equal(payload.role, 'anon');
  for (const key of ['osrmUrl', 'overpassEndpoints', 'tileServer', 'nominatimUrl', 'updateManifestUrl']) assert.ok(key in config, key);

  const restart = await startServer(dataDir, ['--web', web]);
  assert.equal(restart.anonKey, server.anonKey, 'the key made on first start is kept');
  await restart.stop();

  const pages = [
    ['/', 200, 'text/html'], ['/login/', 200, 'text/html'], ['/app.js', 200, 'javascript'],
    ['/missing.html', 404, null], ['/etc/passwd', 404, null], [`/${dataDir.slice(1)}/secret.txt`, 404, null], ['/../secret.txt', 400, null], ['/%2e%2e/secret.txt', 400, null], ['/login/..%2f..%2fsecret.txt', 400, null],
  ];
  for (const [path, status, type] of pages) {
    const res = await rawHttp(server, 'GET', path);
    assert.equal(res.status, status, path);
    assert.ok(!res.body.includes('not for the web'), path);
  }
  const js = await fetch(`${server.url}/app.js`);
  assert.match(js.headers.get('content-type'), /javascript/);
  // Pages are asked for at every use; an unchanged one is a 304 without its body, an edited one
  // (even to the same size) comes whole with a new tag.
  assert.equal(js.headers.get('cache-control'), 'no-cache');
  const tag = js.headers.get('etag');
  assert.match(tag ?? '', /^"[^"]+"$/);
  for (const match of [tag, `W/${tag}`, `"other", ${tag}`]) {
    const again = await fetch(`${server.url}/app.js`, { headers: { 'If-None-Match': match } });
    assert.equal(again.status, 304, match);
    assert.equal(await again.text(), '');
    assert.equal(again.headers.get('etag'), tag);
  }
  writeFileSync(join(web, 'app.js'), 'export {}\n');
  const edited = await fetch(`${server.url}/app.js`, { headers: { 'If-None-Match': tag } });
  assert.equal(edited.status, 200);
  assert.equal(await edited.text(), 'export {}\n');
  assert.notEqual(edited.headers.get('etag'), tag);
  const login = await fetch(`${server.url}/login`, { redirect: 'manual' });
  assert.ok([301, 302].includes(login.status));

  const preflight = await fetch(`${server.url}/rest/v1/map_routes`, {
    method: 'OPTIONS',
    headers: { Origin: 'http://127.0.0.1:47318', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'apikey,x-team-token,prefer,content-type' },
  });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get('access-control-allow-origin'), '*');
  assert.match(preflight.headers.get('access-control-allow-headers'), /x-team-token/);
  assert.match(preflight.headers.get('access-control-allow-methods'), /PATCH/);
  const read = await rawFetch(server, '/rest/v1/map_routes?select=*');
  assert.equal(read.headers.get('access-control-allow-origin'), '*');
  assert.match(read.headers.get('access-control-expose-headers'), /Content-Range/);

  const noKey = await fetch(`${server.url}/rest/v1/map_routes?select=*`);
  assert.equal(noKey.status, 401);
  const wrongKey = await fetch(`${server.url}/rest/v1/rpc/team_login`, { method: 'POST', headers: { apikey: 'wrong', 'content-type': 'application/json' }, body: '{"p_login_name":"a","p_password":"b"}' });
  assert.equal(wrongKey.status, 401);
  assert.match((await wrongKey.json()).message, /Invalid API key/);
});
