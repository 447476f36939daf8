// Bundles the page libraries from node_modules into web/vendor/ as ES modules, and copies the
// libraries that ship ready-made browser files (module builds, workers, style sheets, images).
import { build } from 'esbuild';
import { cpSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'web', 'vendor');
mkdirSync(out, { recursive: true });

// Bare package entries bundled into one ES module each.
const bundles = [
  { entry: '@supabase/supabase-js', file: 'supabase.js' },
  { entry: 'jspdf', file: 'jspdf.js' },
  { entry: 'jspdf-autotable', file: 'jspdf-autotable.js', external: ['jspdf'] },
  { entry: '@e965/xlsx', file: 'xlsx.js' },
];

// Files copied as they are: the map library is ESM-only with its own worker module, so it is
// served unbundled and finds its worker next to itself.
const copies = [
  ['maplibre-gl/dist/maplibre-gl.mjs', 'maplibre-gl/maplibre-gl.mjs'],
  ['maplibre-gl/dist/maplibre-gl-worker.mjs', 'maplibre-gl/maplibre-gl-worker.mjs'],
  ['maplibre-gl/dist/maplibre-gl.css', 'maplibre-gl/maplibre-gl.css'],
  ['leaflet/dist/leaflet-src.esm.js', 'leaflet/leaflet-src.esm.js'],
  ['leaflet/dist/leaflet.css', 'leaflet/leaflet.css'],
  ['leaflet/dist/images', 'leaflet/images'],
  ['@maplibre/maplibre-gl-leaflet/leaflet-maplibre-gl.js', 'leaflet/leaflet-maplibre-gl.js'],
];

for (const { entry, file, external = [] } of bundles) {
  await build({
    entryPoints: [entry],
    absWorkingDir: root,
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: 'es2020',
    minify: true,
    legalComments: 'linked',
    external: external.map((name) => name),
    outfile: join(out, file),
    logLevel: 'warning',
  });
  console.log(`  web/vendor/${file}`);
}

for (const [from, to] of copies) {
  const target = join(out, to);
  mkdirSync(dirname(target), { recursive: true });
  cpSync(join(root, 'node_modules', from), target, { recursive: true });
  console.log(`  web/vendor/${to}`);
}
