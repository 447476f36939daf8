// tovrik-cli team and backup on a new folder and beside a running server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync } from 'node:fs';
import { tempDataDir, cli, startServer, client, signIn } from './support/harness.mjs';

test('team administration and backup', async (t) => {
  const dataDir = tempDataDir(t);
  const add = cli(['team', 'add', '--data', dataDir, '--login', '  North ', '--name', 'North Depot'], 'north-pass\n');
  assert.equal(add.code, 0, add.stderr);
  assert.match(add.stdout, /added team north \(North Depot\)/);
  const cases = [
    [['team', 'add', '--data', dataDir, '--login', 'north', '--name', 'Again'], 'another\n', /exists already/],
    [['team', 'add', '--data', dataDir, '--login', 'short', '--name', 'Short'], 'abc\n', /at least 4 characters/],
    [['team', 'add', '--data', dataDir, '--login', '   ', '--name', 'Blank'], 'long enough\n', /login name is empty/],
    [['team', 'set-password', '--data', dataDir, '--login', 'nobody'], 'long enough\n', /no team/],
    [['team', 'deactivate', '--data', dataDir], '', /needs --login/],
    [['team', 'list'], '', /needs --data/],
  ];
  for (const [args, input, message] of cases) {
    const r = cli(args, input);
    assert.notEqual(r.code, 0, args.join(' '));
    assert.match(r.stderr, message, args.join(' '));
  }

  const server = await startServer(dataDir);
  t.after(() => server.stop());
  await signIn(server, 'north', 'north-pass');

  // While the server runs: a new team, a new password, a backup.
  assert.equal(cli(['team', 'add', '--data', dataDir, '--login', 'south', '--name', 'South'], 'south-pass\n').code, 0);
  const south = await signIn(server, 'south', 'south-pass');
  await south.db.from('map_customers').insert({ name: 'Kept in the backup' });
  assert.equal(cli(['team', 'set-password', '--data', dataDir, '--login', 'NORTH'], 'changed-pass\n').code, 0);
  const anon = client(server);
  assert.equal((await anon.rpc('team_login', { p_login_name: 'north', p_password: 'north-pass' })).data, null);
  assert.ok((await anon.rpc('team_login', { p_login_name: 'north', p_password: 'changed-pass' })).data.token);
  const list = cli(['team', 'list', '--data', dataDir]).stdout.trim().split('\n');
  assert.deepEqual(list.map((l) => l.split('\t').slice(0, 2).join('|')), ['north|North Depot', 'south|South']);
  assert.ok(!list.join('').includes('pbkdf2'), 'no verifier is printed');

  const out = join(dataDir, 'backup.db');
  const backup = cli(['backup', '--data', dataDir, '--out', out]);
  assert.equal(backup.code, 0, backup.stderr);
  assert.ok(existsSync(out));
  // The copy is a working data folder of its own.
  const restored = tempDataDir(t);
  const { copyFileSync } = await import('node:fs');
  copyFileSync(out, join(restored, 'tovrik.db'));
  const second = await startServer(restored);
  t.after(() => second.stop());
  const back = await signIn(second, 'south', 'south-pass');
  assert.deepEqual((await back.db.from('map_customers').select('name')).data, [{ name: 'Kept in the backup' }]);
});
