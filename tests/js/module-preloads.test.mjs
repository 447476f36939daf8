import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PAGES, expectedPreloads, listedPreloads, root, withPreloads } from '../../scripts/module-preloads.mjs';

test('each page lists exactly its static import graph for preloading', async (t) => {
  for (const page of PAGES) {
    await t.test(page, async () => {
      const listed = listedPreloads(readFileSync(join(root, 'web', page, 'index.html'), 'utf8'));
      const expected = await expectedPreloads(page);
      assert.ok(expected.includes('../../../vendor/maplibre-gl/maplibre-gl.mjs'), 'the graph reaches past the first level');
      assert.deepEqual(listed, expected, 'out of date: run node scripts/module-preloads.mjs');
    });
  }
});

test('the list is put before </head> once and then replaced in place', () => {
  const html = '<html><head>\n  <title>x</title>\n</head><body></body></html>';
  const once = withPreloads(html, ['./a.js', '../b.js']);
  assert.deepEqual(listedPreloads(once), ['./a.js', '../b.js']);
  const twice = withPreloads(once, ['./c.js']);
  assert.deepEqual(listedPreloads(twice), ['./c.js']);
  assert.equal(twice.match(/modulepreload/g).length, 1);
  assert.ok(twice.includes('<title>x</title>') && twice.endsWith('</head><body></body></html>'));
  assert.equal(listedPreloads(html), null);
});
