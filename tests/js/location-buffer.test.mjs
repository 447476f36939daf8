// The host's location buffer as the page drains it: parsing, batches, a failure that keeps the
// file whole, and appends that wait for a running drain instead of being cleared away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLocationBuffer, parseLocationBuffer } from '../../web/shared/location-buffer.js';
import { recordingClient } from './lib/recording-client.mjs';

const quiet = { warn() {}, info() {} };

// The three buffer commands over a text held in memory, as the host keeps the file.
function memoryHost() {
  const host = { text: '', calls: [] };
  host.invoke = async (cmd, args) => {
    host.calls.push(cmd);
    if (cmd === 'read_location_buffer') return host.text;
    if (cmd === 'append_location_buffer') host.text += args.jsonLine;
    else if (cmd === 'clear_location_buffer') host.text = '';
    return null;
  };
  return host;
}

const line = (i) => JSON.stringify({ id: `fix-${i}`, lat: 43.7, lon: 7.4 });

test('parse: blank and malformed lines are skipped, order kept', () => {
  const rows = parseLocationBuffer(`${line(1)}\n\n  ${line(2)}  \n{"id":"torn\n[1,2]\n${line(3)}`);
  assert.deepEqual(rows.map((r) => r.id), ['fix-1', 'fix-2', 'fix-3']);
  assert.deepEqual(parseLocationBuffer(''), []);
});

test('drain: upserts of 200 on id, then clears; a failing batch keeps the whole buffer', async () => {
  const host = memoryHost();
  host.text = Array.from({ length: 450 }, (_, i) => line(i)).join('\n') + '\n';
  let fail = true;
  const { client, requests } = recordingClient({
    respond: () => (fail && requests.length === 2 ? { status: 503, body: { message: 'down' } } : null),
  });
  const buffer = createLocationBuffer({ invoke: host.invoke, log: quiet });
  assert.equal(await buffer.drain(client), 0);
  assert.equal(host.text.split('\n').filter(Boolean).length, 450, 'buffer stays whole');
  fail = false;
  requests.length = 0;
  assert.equal(await buffer.drain(client), 450);
  assert.equal(host.text, '');
  assert.deepEqual(requests.map((r) => r.body.length), [200, 200, 50]);
  assert.equal(requests[0].url.searchParams.get('on_conflict'), 'id');
  assert.equal(requests[0].body[0].id, 'fix-0');
  // Blank buffer: nothing read past the text, nothing cleared.
  host.calls.length = 0;
  assert.equal(await buffer.drain(client), 0);
  assert.deepEqual(host.calls, ['read_location_buffer']);
});

test('an append made while a drain uploads lands after the clear and is drained next time', async () => {
  const host = memoryHost();
  host.text = `${line(1)}\n`;
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  const slowClient = {
    from: () => ({ upsert: async () => (await gate, { error: null }) }),
  };
  const buffer = createLocationBuffer({ invoke: host.invoke, log: quiet });
  const draining = buffer.drain(slowClient);
  const appended = buffer.append({ id: 'fix-2' });
  assert.equal(await buffer.drain(slowClient), 0, 'a second drain while one runs returns at once');
  release();
  assert.equal(await draining, 1);
  assert.equal(await appended, true);
  assert.deepEqual(parseLocationBuffer(host.text).map((r) => r.id), ['fix-2']);
});

test('outside the host or offline nothing is read', async () => {
  const host = memoryHost();
  const { client } = recordingClient();
  assert.equal(await createLocationBuffer({ invoke: host.invoke, isAvailable: () => false, log: quiet }).drain(client), 0);
  assert.equal(await createLocationBuffer({ invoke: host.invoke, isOffline: () => true, log: quiet }).drain(client), 0);
  assert.equal(await createLocationBuffer({ invoke: host.invoke, isAvailable: () => false, log: quiet }).append({ id: 'x' }), false);
  assert.deepEqual(host.calls, []);
});
