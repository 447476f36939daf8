// The sync debug record: its caps and the text copied from the overlay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSyncDebugRecord } from '../../web/shared/sync-debug.js';

test('keeps the last 10 attempts and 200 events; the text shows the last attempt and 50 events', () => {
  let t = Date.UTC(2026, 11, 15, 9, 0, 0);
  const record = createSyncDebugRecord({ now: () => (t += 1000) });
  assert.match(record.text({ version: '4.184', side: 'driver' }), /\(no sync attempts this session\)[\s\S]*== RECENT EVENTS ==\n\(empty\)$/);
  let last;
  for (let i = 0; i < 11; i += 1) {
    last = record.startAttempt({ side: 'driver', route: i, online: true, serviceWorker: 'controlling', host: false });
    for (let j = 0; j < 25; j += 1) record.event(last, `step ${i}.${j}`);
  }
  record.finish(last, { error: new Error('Tile server unreachable') });
  assert.equal(record.attempts.length, 10);
  assert.equal(record.attempts[0].route, 1);
  assert.equal(record.events.length, 200);
  assert.equal(last.events.length, 25);
  const text = record.text({ version: '4.184', side: 'driver', online: false, serviceWorker: 'registered, not controlling', host: true });
  const [env, attempt, recent] = text.split(/\n\n/);
  assert.match(env, /^== ENVIRONMENT ==\nversion: 4\.184\nside: driver\n[\s\S]*online: false\nservice worker: registered, not controlling\ndesktop host: yes\n[\s\S]*attempts: 10$/);
  assert.match(attempt, /^== LAST SYNC ATTEMPT ==\nroute: 10\n[\s\S]*duration: 26000 ms\n[\s\S]*error: Tile server unreachable/);
  assert.equal(recent.split('\n').length, 51);
  assert.match(recent, /step 10\.24$/);
  record.clear();
  assert.equal(record.attempts.length + record.events.length, 0);
});
