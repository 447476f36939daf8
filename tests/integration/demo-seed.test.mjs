// --demo seeds a working team once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, tempDataDir, signIn } from './support/harness.mjs';

test('the demo team is seeded once with a usable data set', async (t) => {
  const dataDir = tempDataDir(t);
  for (let start = 0; start < 2; start++) {
    const server = await startServer(dataDir, ['--demo', '--demo-password', 'monaco-demo']);
    t.after(() => server.stop());
    assert.match(server.output(), /demo team: login "demo", password "monaco-demo"/);
    const { db, session } = await signIn(server, 'demo', 'monaco-demo');
    assert.equal(session.login_name, 'demo');
    const count = async (table) => (await db.from(table).select('*', { count: 'exact', head: true })).count;
    assert.deepEqual(
      { users: await count('map_users'), trucks: await count('map_trucks'), customers: await count('map_customers'), routes: await count('map_routes'), homes: await count('map_home_settings'), services: await count('map_services') },
      { users: 2, trucks: 2, customers: 30, routes: 3, homes: 1, services: 2 },
      `start ${start + 1}`,
    );
    const users = (await db.from('map_users').select('name,role,pin').order('name')).data;
    assert.match(users[0].pin, /^pin4\$pbkdf2-sha256\$600000\$/);
    assert.equal(users[1].pin, '');
    const published = (await db.from('map_published_waypoints').select('route_number,sort_order,is_home,address,service_names').eq('route_number', 1).order('sort_order')).data;
    assert.equal(published.length, 11);
    assert.equal(published[0].is_home, true);
    assert.match(published[1].address, /Monaco$/);
    assert.deepEqual(published[1].service_names.map((s) => s.split(' ')[0]), ['Garbage', 'Recycling']);
    const routes = (await db.from('map_routes').select('route_number,is_active,weekdays').order('route_number')).data;
    assert.ok(routes.every((r) => r.is_active));
    await server.stop();
  }
});
