import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { scriptedClient } from './lib/scripted-client.mjs';
import { readLauncherCache, readLauncherData, writeLauncherCache } from '../../web/launcher/load.js';

const base = () => ({
  map_users: [{ id: 'u1', name: 'Ana', pin: '' }, { id: 'sim', name: 'Simulator', is_simulator: true }],
  map_trucks: [{ id: 't1', name: 'Alpha', is_simulator: false }, { id: 'ts', name: 'Sim', is_simulator: true }],
  map_driver_routes: [{ driver_id: 'u1', route_number: 1, position: 1 }],
  map_driver_trucks: [{ driver_id: 'u1', truck_id: 't1' }],
  map_routes: [{ route_number: 1, name: 'R1', is_active: true }],
  map_published_waypoints: Array.from({ length: 5 }, (_, i) => ({ id: `p${i}`, route_number: 1, sort_order: i, is_home: i === 0 })),
});

const fixedNow = () => new Date('2026-03-08T14:05:00.000Z');

describe('launcher data read', () => {
  test('six lists, simulators dropped, published rows read page by page, savedAt stamped', async () => {
    const { client, requests } = scriptedClient(base());
    const data = await readLauncherData(client, { now: fixedNow, pageRows: 2 });
    assert.deepEqual(data.drivers.map((d) => d.id), ['u1']);
    assert.deepEqual(data.trucks.map((t) => t.id), ['t1']);
    assert.equal(data.publishedWaypoints.length, 5);
    assert.deepEqual(data.publishedWaypoints.map((p) => p.id), ['p0', 'p1', 'p2', 'p3', 'p4']);
    assert.equal(data.savedAt, '2026-03-08T14:05:00.000Z');
    const pages = requests.filter((r) => r.table === 'map_published_waypoints');
    assert.deepEqual(pages.map((r) => r.url.searchParams.get('offset')), ['0', '2', '4']);
    assert.equal(pages[0].url.searchParams.get('order'), 'route_number.asc,sort_order.asc,id.asc');
    const users = requests.find((r) => r.table === 'map_users').url.searchParams;
    assert.equal(users.get('role'), 'eq.driver');
    assert.equal(users.get('active'), 'eq.true');
    assert.equal(users.get('order'), 'name.asc');
    assert.equal(requests.some((r) => r.table === 'map_drivers'), false);
  });

  test('a database without map_users: the legacy drivers are listed', async () => {
    const tables = base();
    delete tables.map_users;
    tables.map_drivers = [{ id: 'old1', name: 'Legacy' }];
    const { client, requests } = scriptedClient(tables);
    const data = await readLauncherData(client);
    assert.deepEqual(data.drivers, [{ id: 'old1', name: 'Legacy' }]);
    const legacy = requests.find((r) => r.table === 'map_drivers').url.searchParams;
    assert.equal(legacy.get('active'), 'eq.true');
    assert.equal(legacy.get('order'), 'name.asc');
  });

  test('the first failing list, in table order, fails the read', async () => {
    const cases = [
      // map_users and map_drivers both missing: the first error stands
      [(t) => { delete t.map_users; }, /public\.map_users/],
      // a failing users read that is not a missing table never tries the legacy table
      [(t) => { t.map_users = { code: '42501', message: 'permission denied' }; }, /permission denied/],
      [(t) => { t.map_routes = { code: 'X1', message: 'routes broke' }; t.map_published_waypoints = { code: 'X2', message: 'published broke' }; }, /routes broke/],
      [(t) => { t.map_published_waypoints = { code: 'PGRST103', message: 'Requested range not satisfiable' }; }, /range not satisfiable/],
    ];
    for (const [change, pattern] of cases) {
      const tables = base();
      change(tables);
      const { client, requests } = scriptedClient(tables);
      await assert.rejects(readLauncherData(client), (err) => pattern.test(err.message), String(pattern));
      if (pattern.source === 'permission denied') assert.equal(requests.some((r) => r.table === 'map_drivers'), false);
    }
  });

  test('one time limit over all six reads', async () => {
    const { client } = scriptedClient(base(), { hang: new Set(['map_routes']) });
    const started = Date.now();
    await assert.rejects(readLauncherData(client, { timeoutMs: 50 }), { message: 'launcher load timed out after 50ms' });
    assert.ok(Date.now() - started < 5000);
  });
});

describe('launcher cache through the host', () => {
  const quiet = async (fn) => {
    const original = console.error;
    const logged = [];
    console.error = (...args) => logged.push(args);
    try {
      return { value: await fn(), logged };
    } finally {
      console.error = original;
    }
  };

  test('read: outside the host nothing; unreadable, failing or another team\'s counts as no cache', async () => {
    const never = { isHost: () => false, invoke: () => assert.fail('no host call outside the host') };
    assert.equal(await readLauncherCache('team-n', never), null);
    const answers = [
      [async () => null, null],
      [async () => '{"drivers":[{"id":"a"}],"teamId":"team-n"', null],
      [async () => '{"drivers":[{"id":"a"}],"savedAt":"x","teamId":"team-n"}', { drivers: [{ id: 'a' }], savedAt: 'x' }],
      [async () => '{"drivers":[{"id":"a"}],"savedAt":"x","teamId":"team-s"}', null],
      [async () => '{"drivers":[{"id":"a"}],"savedAt":"x"}', null], // written before the tag: no team's
    ];
    for (const [invoke, want] of answers) {
      const cache = await readLauncherCache('team-n', { isHost: () => true, invoke });
      assert.deepEqual(cache && { drivers: cache.drivers, savedAt: cache.savedAt }, want);
    }
    const { value, logged } = await quiet(() => readLauncherCache('team-n', { isHost: () => true, invoke: async () => { throw 'disk gone'; } }));
    assert.equal(value, null);
    assert.deepEqual(logged, [['read_launcher_cache failed:', 'disk gone']]);
  });

  test('write: the whole object as JSON; a failure is logged, never thrown', async () => {
    const calls = [];
    await writeLauncherCache({ drivers: [], savedAt: 's' }, 'team-n', { isHost: () => true, invoke: async (...args) => calls.push(args) });
    assert.deepEqual(calls, [['write_launcher_cache', { json: '{"drivers":[],"savedAt":"s","teamId":"team-n"}' }]]);
    const { logged } = await quiet(() => writeLauncherCache({}, 'team-n', { isHost: () => true, invoke: async () => { throw 'write "/x": No space left on device'; } }));
    assert.deepEqual(logged, [['write_launcher_cache failed:', 'write "/x": No space left on device']]);
    await writeLauncherCache({}, 'team-n', { isHost: () => false, invoke: () => assert.fail('no host call outside the host') });
  });
});
