// Team login and the team-scoped data client in headless Chromium against a real tovrik-server.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openPage } from './lib/browser.mjs';
import { addTeam, deactivateTeam, serverMissing, setTeamPassword, startServer } from './lib/server.mjs';

const execFileP = promisify(execFile);

const INCORRECT = 'Team name or password is incorrect.';
const EMPTY = 'Enter your team name and password.';
const NO_CONNECTION =
  'No connection, and this device has no saved sign-in for that team. Connect to the internet once to sign in.';
const NO_SESSION = 'tovrik: no team session — redirecting to team login';

const TEAMS = [
  { login: 'north', name: 'North Crew', password: 'North pass 1' },
  { login: 'south', name: 'South Crew', password: 'south-pass-2' },
  { login: 'retired', name: 'Retired Crew', password: 'retired pass' },
];

async function showLogin(browser, origin, returnValue) {
  const query = returnValue === undefined ? '' : `?return=${encodeURIComponent(returnValue)}`;
  const opened = await openPage(browser, `${origin}/login/${query}`);
  await opened.page.waitForSelector('#login-form:not([hidden])');
  return opened;
}

async function submit(page, name, password) {
  await page.evaluate(() => { document.getElementById('login-error').textContent = ''; });
  await page.fill('#team-name', name);
  await page.fill('#team-password', password);
  await page.click('#sign-in');
}

async function errorAfterSubmit(page, name, password) {
  await submit(page, name, password);
  await page.waitForFunction(() => document.getElementById('login-error').textContent !== '');
  return page.textContent('#login-error');
}

const storedTeam = (page) =>
  page.evaluate(() => ({
    session: JSON.parse(localStorage.getItem('tovrik_team_session')),
    verifier: JSON.parse(localStorage.getItem('tovrik_team_verifier')),
    token: localStorage.getItem('tovrik_team_token'),
  }));

// Signs a fresh context in through the form and waits for the launcher.
async function signedInPage(browser, origin, team) {
  const opened = await showLogin(browser, origin);
  await submit(opened.page, team.login, team.password);
  await opened.page.waitForURL(`${origin}/index.html`);
  return opened;
}

const skip = serverMissing();

describe('team login page', { skip }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    for (const team of TEAMS) await addTeam(server.dataDir, team);
    await deactivateTeam(server.dataDir, { login: 'retired' });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('wrong password, unknown team and inactive team all give the one message', async (t) => {
    const cases = [
      ['wrong password', 'north', 'north pass 1'],
      ['password with a trailing space', 'north', 'North pass 1 '],
      ['unknown team', 'nobody', 'North pass 1'],
      ['inactive team, right password', 'retired', 'retired pass'],
    ];
    const { context, page } = await showLogin(browser, server.origin);
    for (const [name, login, password] of cases) {
      await t.test(name, async () => {
        assert.equal(await errorAfterSubmit(page, login, password), INCORRECT);
        assert.equal(await page.inputValue('#team-password'), '', 'the password field is emptied');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'team-password');
        assert.equal(await page.textContent('#sign-in'), 'Sign In');
        assert.deepEqual(await storedTeam(page), { session: null, verifier: null, token: null });
      });
    }
    await context.close();
  });

  test('empty fields are refused without touching the network', async (t) => {
    const { context, page } = await showLogin(browser, server.origin);
    const dataRequests = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.startsWith('/rest/')) dataRequests.push(request.url());
    });
    for (const [login, password] of [['', ''], ['north', ''], ['', 'x'], ['   ', 'North pass 1']]) {
      await t.test(JSON.stringify([login, password]), async () => {
        assert.equal(await errorAfterSubmit(page, login, password), EMPTY);
      });
    }
    assert.deepEqual(dataRequests, []);
    await context.close();
  });

  test('a good sign-in goes to the return path, and only to a path of this site', async (t) => {
    const cases = [
      ['/index.html?from=login#top', '/index.html?from=login#top'],
      [undefined, '/index.html'],
      ['//evil.example/steal', '/index.html'],
      ['https://evil.example/steal', '/index.html'],
      ['/\\evil.example/steal', '/index.html'],
    ];
    for (const [returnValue, landing] of cases) {
      await t.test(String(returnValue), async () => {
        const { context, page, errors } = await showLogin(browser, server.origin, returnValue);
        await submit(page, '  NORTH ', 'North pass 1');
        await page.waitForURL(`${server.origin}${landing}`);
        const stored = await storedTeam(page);
        assert.equal(stored.session.teamName, 'North Crew');
        assert.equal(stored.session.loginName, 'north');
        assert.match(stored.session.teamId, /^[0-9a-f-]{36}$/);
        assert.ok(stored.token.length >= 20);
        assert.equal(stored.verifier.teamId, stored.session.teamId);
        assert.match(stored.verifier.verifier, /^[0-9a-f]{64}$/);
        assert.deepEqual(errors, []);
        await context.close();
      });
    }
  });

  test('a stored session skips the form and goes straight on', async () => {
    const { context, page } = await signedInPage(browser, server.origin, TEAMS[0]);
    await page.goto(`${server.origin}/login/?return=${encodeURIComponent('/index.html?again=1')}`, { waitUntil: 'commit' });
    await page.waitForURL(`${server.origin}/index.html?again=1`);
    await context.close();
  });

  test('a protected page without a session sends the user to login and stops its module', async () => {
    const { context, page, errors } = await openPage(browser, `${server.origin}/index.html?tab=routes#stop-3`, { waitUntil: 'commit' });
    await page.waitForSelector('#login-form:not([hidden])');
    assert.equal(
      new URL(page.url()).search,
      `?return=${encodeURIComponent('/index.html?tab=routes#stop-3')}`,
    );
    assert.ok(errors.includes(NO_SESSION), errors.join('\n'));
    await context.close();
  });

  test('page, version badge, title and theme button', async () => {
    const { context, page } = await showLogin(browser, server.origin);
    assert.equal(await page.title(), 'Team Login — tovrik');
    assert.equal(await page.textContent('#version-badge'), 'v4.184');
    assert.equal(await page.textContent('h1'), 'Team login');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'team-name');
    const labels = [await page.textContent('#theme-button')];
    for (let i = 0; i < 3; i += 1) {
      await page.click('#theme-button');
      labels.push(await page.textContent('#theme-button'));
    }
    assert.deepEqual(labels, ['Light', 'Dark', 'Auto', 'Light']);
    // "Auto" follows the operating system while the page is open.
    await page.click('#theme-button');
    await page.click('#theme-button');
    const theme = () => page.getAttribute('html', 'data-theme');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.equal(await page.getAttribute('meta[name="color-scheme"]', 'content'), 'only dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await theme(), 'light');
    await page.click('#theme-button');
    await page.click('#theme-button');
    await page.reload();
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark', 'the inline script paints the saved theme');
    await context.close();
  });

  test('queries after sign-in carry the team and see only its own rows', async () => {
    const north = await signedInPage(browser, server.origin, TEAMS[0]);
    const south = await signedInPage(browser, server.origin, TEAMS[1]);
    const dataRequests = [];
    north.page.on('request', (request) => {
      if (request.url().includes('/rest/v1/map_routes')) dataRequests.push(request);
    });
    const run = (page, body) => page.evaluate(`(async () => {
      const { supabase } = await import('/shared/supabase.js');
      ${body}
    })()`);

    const inserted = await run(north.page, `
      const { error } = await supabase.from('map_routes').insert([{ route_number: 1, name: 'North one' }, { route_number: 2, name: 'North two' }]);
      return error;`);
    assert.equal(inserted, null);
    assert.equal(await run(south.page, `
      return (await supabase.from('map_routes').insert({ route_number: 1, name: 'South one' })).error;`), null);

    const northTeam = (await storedTeam(north.page)).session.teamId;
    const northRows = await run(north.page, `
      const { data, error } = await supabase.from('map_routes').select('route_number,name,team_id').order('route_number');
      return error ?? data;`);
    assert.deepEqual(northRows, [
      { route_number: 1, name: 'North one', team_id: northTeam },
      { route_number: 2, name: 'North two', team_id: northTeam },
    ]);
    const read = dataRequests.at(-1);
    assert.equal(new URL(read.url()).searchParams.get('team_id'), `eq.${northTeam}`);
    assert.equal((await read.allHeaders())['x-team-token'], (await storedTeam(north.page)).token);

    // A sign-in to another team takes effect on the next query, without a reload.
    const switched = await run(north.page, `
      const auth = await import('/shared/team-auth.js');
      auth.clearTeamSession();
      const result = await auth.loginTeam(supabase, 'south', 'south-pass-2');
      const { data } = await supabase.from('map_routes').select('name');
      return { teamName: result.session.teamName, names: data.map((r) => r.name) };`);
    assert.deepEqual(switched, { teamName: 'South Crew', names: ['South one'] });
    await north.context.close();
    await south.context.close();
  });

  test('a refused or missing token sends the page to the login with its return path', async (t) => {
    const ways = {
      'revoked on the server': async (page, token) => {
        const revoke = await fetch(`${server.origin}/rest/v1/rpc/team_logout`, {
          method: 'POST',
          headers: { apikey: server.anonKey, 'x-team-token': token, 'content-type': 'application/json' },
          body: '{}',
        });
        assert.ok(revoke.ok);
      },
      'lost on the device': (page) => page.evaluate(() => localStorage.removeItem('tovrik_team_token')),
    };
    for (const [name, loseToken] of Object.entries(ways)) {
      await t.test(name, async () => {
        const { context, page } = await signedInPage(browser, server.origin, TEAMS[0]);
        await loseToken(page, (await storedTeam(page)).token);
        await page.evaluate(`void import('/shared/supabase.js').then(({ supabase }) => supabase.from('map_trucks').select('*'))`);
        await page.waitForURL(`${server.origin}/login/?return=${encodeURIComponent('/index.html')}`);
        await page.waitForSelector('#login-form:not([hidden])');
        assert.deepEqual(await storedTeam(page), { session: null, verifier: null, token: null });
        await context.close();
      });
    }
  });

  test('sign-out revokes the token on the server', async () => {
    const { context, page } = await signedInPage(browser, server.origin, TEAMS[1]);
    const { token } = await storedTeam(page);
    const readTrucks = () => fetch(`${server.origin}/rest/v1/map_trucks?select=id`, {
      headers: { apikey: server.anonKey, 'x-team-token': token },
    });
    assert.equal((await readTrucks()).status, 200);
    await page.evaluate(`void import('/shared/team-auth.js').then((auth) => auth.signOutTeam('./login/', { confirm: () => true }))`);
    await page.waitForURL(`${server.origin}/login/`);
    let status = 200;
    for (let i = 0; i < 50 && status === 200; i += 1) {
      status = (await readTrucks()).status;
      if (status === 200) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(status, 401);
    await context.close();
  });

  test('a team whose verifier was made by the page code signs in on the server', async () => {
    const cross = { login: 'crosscheck', name: 'Cross Check', password: 'placeholder' };
    await addTeam(server.dataDir, cross);
    const { context, page } = await showLogin(browser, server.origin);
    const verifier = await page.evaluate(`import('/shared/team-auth.js').then((auth) => auth.makeCredentialVerifier('Made in the page ✓'))`);
    assert.match(verifier, /^pbkdf2-sha256\$600000\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=$/);
    await execFileP('sqlite3', [
      path.join(server.dataDir, 'tovrik.db'),
      `UPDATE map_teams SET password = '${verifier}' WHERE login_name = 'crosscheck'`,
    ]);
    assert.equal(await errorAfterSubmit(page, 'crosscheck', 'placeholder'), INCORRECT);
    await submit(page, 'crosscheck', 'Made in the page ✓');
    await page.waitForURL(`${server.origin}/index.html`);
    assert.equal((await storedTeam(page)).session.teamName, 'Cross Check');
    await context.close();
  });
});

describe('team login without the server', { skip }, () => {
  let server;
  let browser;
  const team = { login: 'east', name: 'East Crew', password: 'east pass' };
  before(async () => {
    server = await startServer();
    await addTeam(server.dataDir, team);
    await addTeam(server.dataDir, { login: 'west', name: 'West Crew', password: 'west pass' });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  // A device that signed in once, then lost its session (not its cached verifier), back at the form.
  async function deviceBackAtForm() {
    const opened = await signedInPage(browser, server.origin, team);
    await opened.page.evaluate(() => localStorage.removeItem('tovrik_team_session'));
    await opened.page.goto(`${server.origin}/login/?return=${encodeURIComponent('/index.html?offline=1')}`);
    await opened.page.waitForSelector('#login-form:not([hidden])');
    return opened;
  }

  test('server stopped: the cached verifier signs in with the right password only', async () => {
    const { context, page } = await deviceBackAtForm();
    const token = (await storedTeam(page)).token;
    // The launcher page itself would come from a page cache on a real device.
    await page.route(`${server.origin}/index.html*`, (route) =>
      route.fulfill({ contentType: 'text/html', body: '<p>launcher</p>' }));
    await server.halt();
    try {
      assert.equal(await errorAfterSubmit(page, 'east', 'wrong pass'), NO_CONNECTION);
      assert.equal(await errorAfterSubmit(page, 'west', 'west pass'), NO_CONNECTION, 'another team never signs in');
      assert.equal((await storedTeam(page)).session, null);
      await submit(page, ' East', 'east pass');
      await page.waitForURL(`${server.origin}/index.html?offline=1`);
      const stored = await storedTeam(page);
      assert.equal(stored.session.teamName, 'East Crew');
      assert.equal(stored.token, token, 'the token of the last online sign-in is kept');
    } finally {
      await server.restart();
    }
    await context.close();
  });

  test('a server that answers never falls back to the cached verifier', async (t) => {
    await t.test('an error with a code', async () => {
      const { context, page } = await deviceBackAtForm();
      await page.fill('#team-name', 'east');
      await page.fill('#team-password', 'east pass');
      // Failed attempts put the team name on hold; the server then answers with code P0001.
      const attempt = () => fetch(`${server.origin}/rest/v1/rpc/team_login`, {
        method: 'POST',
        headers: { apikey: server.anonKey, 'content-type': 'application/json' },
        body: JSON.stringify({ p_login_name: 'east', p_password: 'not it' }),
      });
      for (let i = 0; i < 5; i += 1) await attempt();
      for (const wait of [1100, 2100]) {
        await new Promise((resolve) => setTimeout(resolve, wait));
        await attempt();
      }
      // Now on hold for 4 s: the right password, matching the cached verifier, is still refused.
      await page.click('#sign-in');
      await page.waitForFunction(() => document.getElementById('login-error').textContent !== '');
      const error = await page.textContent('#login-error');
      assert.match(error, /^Could not reach the server \(.+\)\. Check the connection and try again\.$/);
      assert.equal((await storedTeam(page)).session, null);
      await context.close();
    });

    await t.test('a changed password', async () => {
      await new Promise((resolve) => setTimeout(resolve, 4200)); // the hold above ends
      const { context, page } = await deviceBackAtForm();
      await setTeamPassword(server.dataDir, { login: 'east', password: 'east pass 2' });
      try {
        assert.equal(await errorAfterSubmit(page, 'east', 'east pass'), INCORRECT);
        assert.equal((await storedTeam(page)).session, null);
      } finally {
        await setTeamPassword(server.dataDir, team);
      }
      await context.close();
    });
  });
});
