// Every page carries an inline copy of the theme choice in its head, ahead of its style sheets;
// each copy must choose exactly as shared/theme.js does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { effectiveTheme } from '../../web/shared/theme.js';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

function pages(dir = webDir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'vendor' ? [] : pages(full);
    return entry.name.endsWith('.html') ? [full] : [];
  });
}

function runPrepaint(source, stored, prefersDark) {
  const attributes = {};
  const meta = { content: 'only light', setAttribute: (name, value) => { meta[name] = value; } };
  const context = {
    localStorage: { getItem: (key) => (key === 'tovrik_theme' ? stored : null) },
    matchMedia: (query) => ({ matches: query === '(prefers-color-scheme: dark)' && prefersDark }),
    document: {
      documentElement: { setAttribute: (name, value) => { attributes[name] = value; }, style: {} },
      querySelector: (selector) => (selector === 'meta[name="color-scheme"]' ? meta : null),
    },
  };
  vm.runInNewContext(source, context);
  return {
    theme: attributes['data-theme'],
    colorScheme: context.document.documentElement.style.colorScheme,
    meta: meta.content,
  };
}

test('every page paints the saved theme before its style sheets load', async (t) => {
  for (const file of pages()) {
    await t.test(path.relative(webDir, file), () => {
      const html = fs.readFileSync(file, 'utf8');
      const head = html.slice(0, html.indexOf('</head>'));
      const inline = [...head.matchAll(/<script>([\s\S]*?)<\/script>/g)].find((m) => m[1].includes('tovrik_theme'));
      assert.ok(inline, 'an inline script reading tovrik_theme in <head>');
      const firstSheet = head.search(/<link[^>]+rel="stylesheet"/);
      assert.ok(firstSheet === -1 || inline.index < firstSheet, 'it runs before the first style sheet');
      for (const stored of [null, 'light', 'dark', 'system', 'sepia']) {
        for (const prefersDark of [false, true]) {
          const want = effectiveTheme(stored ?? 'light', prefersDark);
          assert.deepEqual(runPrepaint(inline[1], stored, prefersDark), {
            theme: want,
            colorScheme: `only ${want}`,
            meta: `only ${want}`,
          }, `${stored} / prefers dark ${prefersDark}`);
        }
      }
    });
  }
});
