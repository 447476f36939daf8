// The admin console in the real desktop host under Xvfb against tovrik-server: the host-only
// parts (the Updates block, the serial port list of the truck form) and opening other pages in
// the one window.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startDesktopHost } from './lib/desktop-host.mjs';
import { openInHost, waitInHostPage } from './lib/host-page.mjs';
import { addTeam, startServer } from './lib/server.mjs';
import { insertRows, signInTeam } from './lib/team-data.mjs';

describe('admin console in the desktop host', () => {
  let server;
  let h;
  let team;

  before(async () => {
    server = await startServer();
    await addTeam(server.dataDir, { login: 'east', name: 'East Crew', password: 'east crew pass' });
    team = await signInTeam(server, { login: 'east', password: 'east crew pass' });
    await insertRows(team.client, 'map_trucks', [{ name: 'Alpha', active: true, gps_port: '/dev/ttyUSB0', gps_baud: 4800 }]);
    h = await startDesktopHost({ env: { TOVRIK_SUPABASE_URL: server.origin, TOVRIK_SUPABASE_ANON_KEY: server.anonKey, TZ: 'UTC' } });
    await h.evaluate(`localStorage.setItem('tovrik_team_session', ${JSON.stringify(JSON.stringify(team.session))});
      localStorage.setItem('tovrik_team_token', ${JSON.stringify(team.token)});`);
    await openInHost(h, '/admin/');
    await waitInHostPage(h, `document.getElementById('gate-continue')`, 20000);
    await h.evaluate(`document.getElementById('gate-continue').click(); return null;`);
    await waitInHostPage(h, `document.body.dataset.loaded === 'true'`, 20000);
  });
  after(async () => {
    await h?.stop();
    await server?.stop();
  });

  test('the Updates block shows; the truck form lists the host serial ports', async () => {
    await h.evaluate(`document.getElementById('tab-button-settings').click(); return null;`);
    assert.equal(await h.evaluate(`return document.getElementById('check-updates').closest('.settings-block').hidden`), false);
    await h.evaluate(`document.getElementById('tab-button-trucks').click();
      document.querySelector('#truck-list .list-row').click(); return null;`);
    await waitInHostPage(h, `document.getElementById('truck-form')`);
    assert.equal(await h.evaluate(`return document.querySelector('#truck-form .detect-ports').hidden`), false);
    await h.evaluate(`document.querySelector('#truck-form .detect-ports').click(); return null;`);
    // This machine may or may not have serial ports: either the message or the titled picker.
    const outcome = await waitInHostPage(h, `(() => {
      const status = document.querySelector('#truck-form .status').textContent;
      if (status) return { status };
      const picker = document.querySelector('.tovrik-gps-picker__port');
      return picker && { title: document.querySelector('[role=dialog] h2, [role=dialog] [id]')?.textContent ?? '' };
    })()`);
    if (outcome.status) {
      assert.equal(outcome.status, 'No serial ports detected on this machine.');
    } else {
      const picked = await h.evaluate(`const b = document.querySelector('.tovrik-gps-picker__port'); b.click(); return b.textContent;`);
      assert.ok(picked);
      assert.match(await waitInHostPage(h, `document.querySelector('#truck-form .status').textContent`), /^Port set to .+\. Save to persist\.$/);
    }
    await h.screenshot('/tmp/tovrik-admin-desktop.png').catch(() => {});
  });

  test('another page opens in the same window', async () => {
    // The page leaves a moment after answering: leaving first can cut off the answer itself.
    await h.evaluate(`setTimeout(() => import('/admin/open-page.js').then((m) => m.openPage('/index.html')), 200); return null;`);
    await h.waitForPath(/^\/index\.html/);
  });
});
