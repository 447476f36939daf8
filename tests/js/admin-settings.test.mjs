import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml } from '../../web/shared/html.js';
import { BACKUP_SHEETS, backupFileName, backupSheetName, backupSheetRows } from '../../web/shared/backup-export.js';
import { summarizeRegressionReport, formatDuration } from '../../web/shared/regression-report.js';
import { VERSION_HISTORY, renderVersionHistoryHtml } from '../../web/shared/version-history.js';
import { TOVRIK_VERSION } from '../../web/shared/version.js';
import {
  ADMIN_SESSION_KEY,
  clearAllUserUnlocks,
  isUserUnlocked,
  readAdminSession,
  unlockUser,
  writeAdminSession,
} from '../../web/shared/admin-session.js';
import { installMemoryStorage } from './lib/memory-storage.mjs';

test('escapeHtml escapes the five characters and gives empty for none', () => {
  assert.equal(escapeHtml(`<img src=x onerror="a('b')">&`), '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(undefined), '');
  assert.equal(escapeHtml(0), '0');
});

describe('per-session unlocks and admin identity', () => {
  test('ids compare as text, an empty id counts as unlocked, clearing forgets all', () => {
    const storage = installMemoryStorage();
    assert.equal(isUserUnlocked(7, storage), false);
    unlockUser(7, storage);
    unlockUser('7', storage);
    assert.equal(isUserUnlocked('7', storage), true);
    assert.equal(storage.getItem('tovrik_user_unlocks'), '["7"]');
    assert.equal(isUserUnlocked('', storage), true);
    assert.equal(isUserUnlocked(null, storage), true);
    clearAllUserUnlocks(storage);
    assert.equal(isUserUnlocked(7, storage), false);
  });

  test('corrupt or refusing storage counts as empty', () => {
    const storage = installMemoryStorage();
    storage.setItem('tovrik_user_unlocks', '{not json');
    assert.equal(isUserUnlocked('1', storage), false);
    const refusing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); }, removeItem() {} };
    unlockUser('1', refusing);
    assert.equal(isUserUnlocked('1', refusing), false);
    assert.equal(readAdminSession(refusing), null);
  });

  test('admin session round trip', () => {
    const storage = installMemoryStorage();
    writeAdminSession('u-1', storage);
    assert.equal(storage.getItem(ADMIN_SESSION_KEY), 'u-1');
    assert.equal(readAdminSession(storage), 'u-1');
    writeAdminSession(null, storage);
    assert.equal(readAdminSession(storage), null);
  });
});

describe('backup', () => {
  test('eleven sheets in order, each with a total order; names fit 31 characters', () => {
    assert.deepEqual(BACKUP_SHEETS.map((s) => s.sheet), [
      'Routes', 'Waypoints', 'Published Waypoints', 'Route Waypoints', 'Customers', 'Services', 'Users', 'Trucks', 'Driver Routes', 'Driver Trucks', 'Home Settings',
    ]);
    for (const { order } of BACKUP_SHEETS) assert.ok(['id', 'route_number'].includes(order.at(-1)));
    assert.equal(backupSheetName('x'.repeat(40)).length, 31);
  });

  test('file name from the local date; lists and objects as JSON text', () => {
    assert.equal(backupFileName(new Date(2026, 2, 4, 23, 59)), 'tovrik-backup-20260304.xlsx');
    assert.deepEqual(backupSheetRows([{ a: 1, weekdays: ['Mon'], o: { k: 1 }, n: null }]), [{ a: 1, weekdays: '["Mon"]', o: '{"k":1}', n: null }]);
  });
});

test('regression report summary: counts, failing groups open, unknown statuses count as failures', () => {
  const summary = summarizeRegressionReport({
    version: '4.184',
    generatedAt: '2026-03-04T10:00:00.000Z',
    modules: [
      { name: 'scheduling', suites: [{ name: 'weeks', cases: [{ name: 'a', status: 'pass', durationMs: 3 }, { name: 'b', status: 'skip' }] }] },
      { name: 'gps', suites: [{ name: '', cases: [{ name: 'c', status: 'fail', message: 'boom' }, { name: 'd', status: 'odd' }] }] },
    ],
  });
  assert.equal(summary.ok, false);
  assert.deepEqual([summary.passed, summary.failed, summary.skipped, summary.total], [1, 2, 1, 4]);
  assert.deepEqual(summary.groups.map((g) => g.open), [false, true]);
  assert.equal(summarizeRegressionReport({}), null);
  assert.equal(formatDuration(1500), '1.5 s');
  assert.equal(formatDuration(12.4), '12 ms');
});

test('version history starts with the running release', () => {
  assert.equal(VERSION_HISTORY[0].version, TOVRIK_VERSION);
  const html = renderVersionHistoryHtml([{ version: '2.0', description: 'with <i>markup</i>' }, { version: '1.0', description: 'first' }]);
  assert.equal(html, '<div class="version-entry"><b>v2.0</b> - with <i>markup</i></div><div class="version-entry"><b>v1.0</b> - first</div>');
});
