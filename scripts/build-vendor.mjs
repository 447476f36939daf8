// Bundles the page libraries from node_modules into web/vendor/ as ES modules.
import { build } from 'esbuild';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'web', 'vendor');
mkdirSync(out, { recursive: true });

const bundles = [
  { entry: '@supabase/supabase-js', file: 'supabase.js' },
];

for (const { entry, file } of bundles) {
  await build({
    entryPoints: [entry],
    absWorkingDir: root,
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: 'es2020',
    minify: true,
    legalComments: 'linked',
    outfile: join(out, file),
    logLevel: 'warning',
  });
  console.log(`  web/vendor/${file}`);
}
