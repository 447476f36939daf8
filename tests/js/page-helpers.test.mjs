import { test } from 'node:test';
import assert from 'node:assert/strict';
import { safeReturnPath } from '../../web/shared/return-path.js';
import { createTeamFetch, isTokenRefusal } from '../../web/shared/team-fetch.js';
import { effectiveTheme, nextThemeMode, themeLabel } from '../../web/shared/theme.js';
import { TOVRIK_VERSION } from '../../web/shared/version.js';

const ORIGIN = 'http://127.0.0.1:8787';

test('safeReturnPath keeps same-origin paths only', async (t) => {
  const cases = [
    ['/admin/', '/admin/'],
    ['/apps/tovrik/webapp/index.html?route=4&driver=a#x', '/apps/tovrik/webapp/index.html?route=4&driver=a#x'],
    ['//evil.example/', null],
    ['/\\evil.example/', null],
    ['/\t/evil.example/', null],
    ['/.//evil.example/x', null],
    ['/%2e//evil.example/x', null],
    ['/%2E%2E//evil.example/x', null],
    ['/a/..//evil.example/x', null],
    ['/./\\evil.example/', null],
    ['/a/../admin/', '/admin/'],
    ['/./launcher//x', '/launcher//x'],
    ['https://evil.example/', null],
    ['javascript:alert(1)', null],
    ['admin/', null],
    ['', null],
    [null, null],
  ];
  for (const [value, expected] of cases) {
    await t.test(JSON.stringify(value), () => assert.equal(safeReturnPath(value, ORIGIN), expected));
  }
});

test('the team fetch adds the token read at each request and reports a refusal', async () => {
  let token = null;
  const seen = [];
  const refused = [];
  let answer = [200, {}];
  const fetch = createTeamFetch({
    fetch: async (input, init) => {
      seen.push(init.headers.get('x-team-token'));
      assert.equal(init.headers.get('apikey'), 'k');
      return new Response(JSON.stringify(answer[1]), { status: answer[0] });
    },
    getToken: () => token,
    onTokenRefused: (info) => refused.push(info),
  });
  await fetch('http://d/rest/v1/map_routes', { headers: { apikey: 'k', 'x-team-token': 'stale' } });
  token = 'tok-a';
  await fetch('http://d/rest/v1/map_routes', { headers: { apikey: 'k' } });
  token = 'tok-b';
  answer = [401, { code: '42501', message: 'permission denied for table map_routes' }];
  const response = await fetch('http://d/rest/v1/map_routes', { headers: { apikey: 'k' } });
  assert.equal(response.status, 401, 'the caller still gets the answer');
  assert.equal((await response.json()).code, '42501', 'and can still read its body');
  token = null;
  await fetch('http://d/rest/v1/map_routes', { headers: new Headers({ apikey: 'k' }) });
  answer = [401, { message: 'Invalid API key' }];
  await fetch('http://d/rest/v1/map_routes', { headers: { apikey: 'k' } });
  assert.deepEqual(seen, [null, 'tok-a', 'tok-b', null, null]);
  assert.deepEqual(refused.map((r) => r.token), ['tok-b', null], 'refused with and without a token');
});

test('which answers are token refusals', () => {
  const cases = [
    [401, { code: '42501' }, true],
    [403, { statusCode: '403', error: 'Unauthorized', message: 'Sign in to a team first' }, true],
    [401, { message: 'Invalid API key' }, false],
    [403, { code: '42501', message: 'permission denied for table map_routes' }, false],
    [404, { code: 'PGRST202' }, false],
    [401, null, false],
  ];
  for (const [status, body, expected] of cases) assert.equal(isTokenRefusal(status, body), expected, JSON.stringify([status, body]));
});

test('theme rules', () => {
  assert.deepEqual(
    ['light', 'dark', 'system', 'sepia', null].map(nextThemeMode),
    ['dark', 'system', 'light', 'light', 'light'],
  );
  assert.deepEqual(['light', 'dark', 'system', 'sepia'].map(themeLabel), ['Light', 'Dark', 'Auto', 'Light']);
  assert.equal(effectiveTheme('system', true), 'dark');
  assert.equal(effectiveTheme('system', false), 'light');
  assert.equal(effectiveTheme('dark', false), 'dark');
  assert.equal(effectiveTheme('sepia', true), 'light');
});

test('the version text', () => {
  assert.equal(TOVRIK_VERSION, '4.184');
});
