// The table API as the pages use it, through the real supabase-js client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { twoTeams, rawFetch } from './support/harness.mjs';

const ISO_WITH_OFFSET = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,6})?\+00:00$/;

test('reads, writes and errors answer as PostgREST does', async (t) => {
  const { a, server, tokenA, idA } = await twoTeams(t);

  await t.test('insert returns the row with server-made id and created_at; minimal returns nothing', async () => {
    const one = await a.from('map_customers').insert({ name: 'Ada', phone: '', email: '', notes: '' }).select().single();
    assert.equal(one.status, 201);
    assert.match(one.data.id, /^[0-9a-f-]{36}$/);
    assert.equal(one.data.team_id, idA);
    assert.equal(one.data.active, true);
    assert.match(one.data.created_at, ISO_WITH_OFFSET);
    const minimal = await a.from('map_customers').insert([{ name: 'Bea', phone: null }, { name: 'Cy' }]);
    assert.equal(minimal.status, 201);
    assert.equal(minimal.data, null);
    assert.equal(minimal.error, null);
  });

  await t.test('select lists, filters and ordering', async () => {
    const cols = await a.from('map_customers').select('name,active').order('name', { ascending: false });
    assert.deepEqual(cols.data, [{ name: 'Cy', active: true }, { name: 'Bea', active: true }, { name: 'Ada', active: true }]);
    const cases = [
      [(q) => q.eq('name', 'Bea'), ['Bea']],
      [(q) => q.neq('name', 'Bea'), ['Ada', 'Cy']],
      [(q) => q.gt('name', 'Ada'), ['Bea', 'Cy']],
      [(q) => q.gte('name', 'Bea'), ['Bea', 'Cy']],
      [(q) => q.lt('name', 'Bea'), ['Ada']],
      [(q) => q.lte('name', 'Bea'), ['Ada', 'Bea']],
      [(q) => q.in('name', ['Ada', 'Cy', 'nobody, really']), ['Ada', 'Cy']],
      [(q) => q.in('name', []), []],
      [(q) => q.is('phone', null), ['Bea', 'Cy']],
      [(q) => q.not('phone', 'is', null), ['Ada']],
    ];
    for (const [filter, expected] of cases) {
      const { data, error } = await filter(a.from('map_customers').select('name')).order('name');
      assert.equal(error, null);
      assert.deepEqual(data.map((r) => r.name), expected, filter.toString());
    }
  });

  await t.test('order on several columns with nulls first/last', async () => {
    await a.from('map_route_sessions').insert([
      { id: 's1', route_number: 2, started_at: '2026-01-01T10:00:00.000Z' },
      { id: 's2', route_number: null, started_at: '2026-01-01T09:00:00.000Z' },
      { id: 's3', route_number: 2, started_at: '2026-01-01T08:00:00.000Z' },
    ]);
    const ids = async (q) => (await q).data.map((r) => r.id);
    assert.deepEqual(await ids(a.from('map_route_sessions').select('id').order('route_number').order('started_at')), ['s3', 's1', 's2']);
    assert.deepEqual(await ids(a.from('map_route_sessions').select('id').order('route_number', { ascending: false }).order('id')), ['s2', 's1', 's3']);
    assert.deepEqual(await ids(a.from('map_route_sessions').select('id').order('route_number', { nullsFirst: true }).order('id')), ['s2', 's1', 's3']);
    const row = await a.from('map_route_sessions').select('started_at').eq('id', 's1').single();
    assert.equal(row.data.started_at, '2026-01-01T10:00:00+00:00');
    const byTime = await a.from('map_route_sessions').select('id').gte('started_at', '2026-01-01T09:00:00.000Z').order('id');
    assert.deepEqual(byTime.data.map((r) => r.id), ['s1', 's2']);
  });

  await t.test('single and maybeSingle', async () => {
    const none = await a.from('map_customers').select('*').eq('name', 'nobody').single();
    assert.equal(none.status, 406);
    assert.equal(none.error.code, 'PGRST116');
    const many = await a.from('map_customers').select('*').single();
    assert.equal(many.error.code, 'PGRST116');
    const maybe = await a.from('map_customers').select('*').eq('name', 'nobody').maybeSingle();
    assert.equal(maybe.error, null);
    assert.equal(maybe.data, null);
    const limited = await a.from('map_customers').select('name').eq('name', 'Ada').limit(1).maybeSingle();
    assert.deepEqual(limited.data, { name: 'Ada' });
  });

  await t.test('head request with an exact count, and counted reads', async () => {
    const head = await a.from('map_customers').select('*', { count: 'exact', head: true });
    assert.equal(head.count, 3);
    assert.equal(head.data, null);
    const filtered = await a.from('map_customers').select('id', { count: 'exact', head: true }).eq('name', 'Ada');
    assert.equal(filtered.count, 1);
    const counted = await a.from('map_customers').select('name', { count: 'exact' }).order('name').range(1, 1);
    assert.equal(counted.count, 3);
    assert.deepEqual(counted.data, [{ name: 'Bea' }]);
  });

  await t.test('update and delete under filters, with and without representation', async () => {
    const upd = await a.from('map_customers').update({ notes: 'gate code 12' }).eq('name', 'Ada').select('name,notes');
    assert.deepEqual(upd.data, [{ name: 'Ada', notes: 'gate code 12' }]);
    const quiet = await a.from('map_customers').update({ notes: 'x' }).eq('name', 'nobody');
    assert.equal(quiet.status, 204);
    const del = await a.from('map_customers').delete().eq('name', 'Cy').select('name');
    assert.deepEqual(del.data, [{ name: 'Cy' }]);
    const unfiltered = await rawFetch(server, '/rest/v1/map_customers', { method: 'DELETE', token: tokenA });
    assert.equal(unfiltered.status, 400);
    assert.equal((await unfiltered.json()).code, '21000');
  });

  await t.test('unique and foreign-key violations, cascades on delete', async () => {
    const cust = (await a.from('map_customers').select('id').eq('name', 'Ada').single()).data;
    const wp = await a.from('map_waypoints').insert({ customer_id: cust.id, address: '1 Rue Grimaldi', lat: 43.73, lon: 7.42 }).select().single();
    assert.equal(wp.error, null);
    const dup = await a.from('map_waypoints').insert({ customer_id: cust.id, address: '1 Rue Grimaldi' }).select();
    assert.equal(dup.status, 409);
    assert.equal(dup.error.code, '23505');
    assert.match(dup.error.message, /duplicate key value violates unique constraint/);
    const orphan = await a.from('map_waypoints').insert({ customer_id: '00000000-0000-4000-8000-000000000000', address: 'x' });
    assert.equal(orphan.status, 409);
    assert.equal(orphan.error.code, '23503');
    const svc = (await a.from('map_services').insert({ name: 'Garbage', color: '#3b82f6' }).select().single()).data;
    await a.from('map_waypoint_services').insert({ waypoint_id: wp.data.id, service_id: svc.id, frequency: 'weekly', cart_count: 1, gallons_per_cart: 95 });
    await a.from('map_route_waypoints').insert({ route_number: 1, waypoint_id: wp.data.id, sort_order: 0 });
    const blocked = await a.from('map_customers').delete().eq('id', cust.id);
    assert.equal(blocked.error.code, '23503');
    await a.from('map_waypoints').delete().eq('id', wp.data.id);
    const left = await Promise.all(['map_waypoint_services', 'map_route_waypoints'].map((tbl) => a.from(tbl).select('id', { count: 'exact', head: true })));
    assert.deepEqual(left.map((r) => r.count), [0, 0]);
  });

  await t.test('unknown tables and columns', async () => {
    const table = await a.from('map_nothing').select('*');
    assert.equal(table.status, 404);
    assert.equal(table.error.code, 'PGRST205');
    assert.match(table.error.message, /map_nothing.*schema cache/);
    const col = await a.from('map_customers').select('name,shoe_size');
    assert.equal(col.status, 400);
    assert.equal(col.error.code, '42703');
    const filterCol = await a.from('map_customers').select('name').eq('shoe_size', 3);
    assert.equal(filterCol.error.code, '42703');
    const write = await a.from('map_customers').insert({ name: 'x', shoe_size: 3 });
    assert.equal(write.status, 400);
    assert.equal(write.error.code, 'PGRST204');
    assert.match(write.error.message, /'shoe_size' column of 'map_customers'/);
    const badType = await a.from('map_waypoints').select('id').eq('customer_id', 'not-a-uuid');
    assert.equal(badType.error.code, '22P02');
    const notNull = await a.from('map_truck_locations').insert({ id: 'loc-x', lat: null, lon: 1 });
    assert.equal(notNull.error.code, '23502');
  });

  await t.test('upsert on id merges; routes upsert on team and route number', async () => {
    const row = { id: 'run-1', route_number: 4, started_at: '2026-02-01T07:00:00.000Z', stops_serviced: 0 };
    assert.equal((await a.from('map_route_sessions').upsert(row, { onConflict: 'id' })).error, null);
    const again = await a.from('map_route_sessions').upsert({ ...row, stops_serviced: 3 }, { onConflict: 'id' }).select('id,stops_serviced');
    assert.deepEqual(again.data, [{ id: 'run-1', stops_serviced: 3 }]);
    const r1 = await a.from('map_routes').upsert({ route_number: 7, name: 'Route 7', caption: 'Route 7', weekdays: ['Mon', 'Thu'] }, { onConflict: 'team_id,route_number' }).select();
    assert.equal(r1.error, null);
    const r2 = await a.from('map_routes').upsert({ route_number: 7, name: 'Harbour' }, { onConflict: 'team_id,route_number' }).select('route_number,name,weekdays');
    assert.deepEqual(r2.data, [{ route_number: 7, name: 'Harbour', weekdays: ['Mon', 'Thu'] }]);
    const ignored = await a.from('map_routes').upsert({ route_number: 7, name: 'Ignored' }, { onConflict: 'team_id,route_number', ignoreDuplicates: true }).select();
    assert.deepEqual(ignored.data, []);
    const noKey = await a.from('map_routes').upsert({ route_number: 7, name: 'x' }, { onConflict: 'name' });
    assert.equal(noKey.error.code, '42P10');
    const json = await a.from('map_routes').update({ tile_bbox: { west: 7.4, south: 43.7, east: 7.5, north: 43.8 } }).eq('route_number', 7).select('tile_bbox').single();
    assert.deepEqual(json.data.tile_bbox, { west: 7.4, south: 43.7, east: 7.5, north: 43.8 });
  });

  await t.test('pickup event ids sort in creation order', async () => {
    const made = [];
    for (let i = 0; i < 5; i++) {
      made.push((await a.from('map_waypoint_pickup_events').insert({ pickup_outcome: 'collected', extra_cans: 0.25 * i, note: `n${i}` }).select('id').single()).data.id);
    }
    assert.deepEqual([...made].sort(), made);
    const read = await a.from('map_waypoint_pickup_events').select('note,extra_cans').order('id');
    assert.deepEqual(read.data.map((r) => r.extra_cans), [0, 0.25, 0.5, 0.75, 1]);
  });

  await t.test('malformed requests get a 400, never a crash', async () => {
    const paths = [
      '/rest/v1/map_customers?select=name&name=zz.1',
      '/rest/v1/map_customers?select=name&order=name.sideways',
      '/rest/v1/map_customers?select=name&limit=-1',
      '/rest/v1/map_customers?select=name(id)',
      '/rest/v1/map_customers?select=name&name=in.(a,"b)',
      '/rest/v1/map_customers?select=name&or=(name.eq.a,name.eq.b)',
    ];
    for (const p of paths) {
      const res = await rawFetch(server, p, { token: tokenA });
      assert.equal(res.status, 400, p);
      assert.ok((await res.json()).code, p);
    }
    const bodies = ['{', '[1,2]', '"text"'];
    for (const body of bodies) {
      const res = await rawFetch(server, '/rest/v1/map_customers', { method: 'POST', token: tokenA, body, headers: { 'content-type': 'application/json' } });
      assert.equal(res.status, 400, body);
    }
    const alive = await a.from('map_customers').select('id', { count: 'exact', head: true });
    assert.equal(alive.error, null);
  });
});

test('2,500 waypoints read in pages of 1000 in created_at order', async (t) => {
  const { a } = await twoTeams(t);
  const cust = (await a.from('map_customers').insert({ name: 'Bulk' }).select('id').single()).data;
  for (let batch = 0; batch < 5; batch++) {
    const rows = Array.from({ length: 500 }, (_, i) => ({ customer_id: cust.id, address: `${batch * 500 + i} Boulevard des Moulins`, lat: 43.74, lon: 7.42 }));
    const { error } = await a.from('map_waypoints').insert(rows);
    assert.equal(error, null);
  }
  const all = [];
  let pages = 0;
  for (let from = 0; ; from += 1000) {
    const { data, error } = await a.from('map_waypoints').select('id,address,created_at').order('created_at').order('id').range(from, from + 999);
    assert.equal(error, null);
    pages++;
    all.push(...data);
    if (data.length < 1000) break;
  }
  assert.equal(pages, 3);
  assert.equal(all.length, 2500);
  assert.equal(new Set(all.map((r) => r.id)).size, 2500);
  for (let i = 1; i < all.length; i++) {
    const prev = [all[i - 1].created_at, all[i - 1].id];
    const cur = [all[i].created_at, all[i].id];
    assert.ok(Date.parse(prev[0]) < Date.parse(cur[0]) || (prev[0] === cur[0] && prev[1] < cur[1]) || Date.parse(prev[0]) === Date.parse(cur[0]), `order at ${i}`);
  }
  const capped = await a.from('map_waypoints').select('id').range(0, 4999);
  assert.equal(capped.data.length, 1000, 'a larger range does not get past the row cap');
});

test('map_close_stale_route_sessions closes idle runs at their last activity, once', async (t) => {
  const { a, b } = await twoTeams(t);
  const hour = 3600 * 1000;
  const now = Date.now();
  const iso = (ms) => new Date(ms).toISOString();
  await a.from('map_route_sessions').insert([
    { id: 'idle-fix', started_at: iso(now - 10 * hour) },
    { id: 'idle-pickup', started_at: iso(now - 9 * hour) },
    { id: 'idle-start', started_at: iso(now - 8 * hour) },
    { id: 'busy', started_at: iso(now - 9 * hour) },
    { id: 'closed', started_at: iso(now - 9 * hour), ended_at: iso(now - 8 * hour), end_reason: 'completed' },
  ]);
  await a.from('map_truck_locations').insert([
    { id: 'f1', session_id: 'idle-fix', lat: 43.7, lon: 7.4, recorded_at: iso(now - 7 * hour) },
    { id: 'f2', session_id: 'busy', lat: 43.7, lon: 7.4, recorded_at: iso(now - 1 * hour) },
  ]);
  await a.from('map_waypoint_pickup_events').insert({ session_id: 'idle-pickup', recorded_at: iso(now - 6 * hour), pickup_outcome: 'collected' });
  await b.from('map_route_sessions').insert({ id: 'other-team', started_at: iso(now - 20 * hour) });

  const first = await a.rpc('map_close_stale_route_sessions', { p_idle_hours: 5 });
  assert.equal(first.error, null);
  assert.equal(first.data, 3);
  const rows = Object.fromEntries((await a.from('map_route_sessions').select('id,ended_at,end_reason')).data.map((r) => [r.id, r]));
  assert.equal(Date.parse(rows['idle-fix'].ended_at), now - 7 * hour);
  assert.equal(Date.parse(rows['idle-pickup'].ended_at), now - 6 * hour);
  assert.equal(Date.parse(rows['idle-start'].ended_at), now - 8 * hour);
  for (const id of ['idle-fix', 'idle-pickup', 'idle-start']) assert.equal(rows[id].end_reason, 'auto_closed');
  assert.equal(rows.busy.ended_at, null);
  assert.equal(rows.closed.end_reason, 'completed');

  const second = await a.rpc('map_close_stale_route_sessions', { p_idle_hours: 5 });
  assert.equal(second.data, 0, 'the second call changes nothing');
  const other = await b.from('map_route_sessions').select('ended_at').eq('id', 'other-team').single();
  assert.equal(other.data.ended_at, null, 'another team is never touched');
  const bad = await a.rpc('map_close_stale_route_sessions', { p_idle_hours: 'soon' });
  assert.equal(bad.error.code, '22P02');
  const unknown = await a.rpc('map_no_such_function', {});
  assert.equal(unknown.error.code, 'PGRST202');
});

test('map_truck_locations_latest keeps the newest fix per truck', async (t) => {
  const { a, b } = await twoTeams(t);
  const truck = '11111111-1111-4111-8111-111111111111';
  await a.from('map_truck_locations').insert([
    { id: 'l1', truck_id: truck, lat: 1, lon: 1, recorded_at: '2026-03-01T10:00:00.000Z' },
    { id: 'l2', truck_id: truck, lat: 2, lon: 2, recorded_at: '2026-03-01T10:05:00.000Z' },
    { id: 'l0', truck_id: truck, lat: 0, lon: 0, recorded_at: '2026-03-01T09:00:00.000Z' },
  ]);
  await a.from('map_truck_locations').upsert({ id: 'l2', truck_id: truck, lat: 2, lon: 2, recorded_at: '2026-03-01T10:05:00.000Z' }, { onConflict: 'id' });
  const latest = await a.from('map_truck_locations_latest').select('truck_id,lat,recorded_at').gte('recorded_at', '2026-03-01T00:00:00.000Z');
  assert.deepEqual(latest.data, [{ truck_id: truck, lat: 2, recorded_at: '2026-03-01T10:05:00+00:00' }]);
  assert.deepEqual((await b.from('map_truck_locations_latest').select('*')).data, []);
  const write = await a.from('map_truck_locations_latest').insert({ truck_id: truck, lat: 5, lon: 5 });
  assert.equal(write.error.code, '42501', 'the pages only read it');
});

test('wire details: offset and limit, Content-Range, missing=default, representation on upsert', async (t) => {
  const { server, a, tokenA } = await twoTeams(t);
  await a.from('map_services').insert([{ name: 'Garbage' }, { name: 'Recycling' }, { name: 'Yard' }]);
  const ranged = await rawFetch(server, '/rest/v1/map_services?select=name&order=name&offset=1&limit=2', { token: tokenA });
  assert.deepEqual(await ranged.json(), [{ name: 'Recycling' }, { name: 'Yard' }]);
  assert.equal(ranged.headers.get('content-range'), '1-2/*');
  const counted = await rawFetch(server, '/rest/v1/map_services?select=name&limit=1', { token: tokenA, headers: { Prefer: 'count=exact' } });
  assert.equal(counted.headers.get('content-range'), '0-0/3');
  const empty = await rawFetch(server, '/rest/v1/map_services?select=name&name=eq.none', { token: tokenA, headers: { Prefer: 'count=exact' } });
  assert.equal(empty.headers.get('content-range'), '*/0');
  const withDefault = await rawFetch(server, '/rest/v1/map_services?columns="name","color"&select=name,color', {
    method: 'POST', token: tokenA, body: JSON.stringify([{ name: 'Bulky' }]),
    headers: { 'content-type': 'application/json', Prefer: 'missing=default,return=representation' },
  });
  assert.equal(withDefault.status, 201);
  assert.deepEqual(await withDefault.json(), [{ name: 'Bulky', color: '#3b82f6' }]);
  const withNull = await a.from('map_services').insert([{ name: 'Glass', color: '#ffffff' }, { name: 'Metal' }]).select('name,color').order('name');
  assert.deepEqual(withNull.data.map((r) => r.color).sort(), ['#ffffff', null].sort());
  const countedInsert = await a.from('map_services').insert([{ name: 'Oil' }, { name: 'Tyres' }], { count: 'exact' });
  assert.equal(countedInsert.count, 2);
  const countedDelete = await a.from('map_services').delete({ count: 'exact' }).in('name', ['Oil', 'Tyres']);
  assert.equal(countedDelete.count, 2);
  const object = await rawFetch(server, '/rest/v1/map_route_sessions?on_conflict=id&select=id', {
    method: 'POST', token: tokenA, body: JSON.stringify({ id: 'obj-1' }),
    headers: { 'content-type': 'application/json', Prefer: 'resolution=merge-duplicates,return=representation', Accept: 'application/vnd.pgrst.object+json' },
  });
  assert.deepEqual(await object.json(), { id: 'obj-1' });
});
