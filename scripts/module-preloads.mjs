// A page lists every module of its static import graph as <link rel="modulepreload">, so the
// browser asks for all of them while it reads the page instead of finding them one import level
// at a time (the driver app is about a hundred modules, six levels deep).
// `node scripts/module-preloads.mjs` rewrites the lists; tests/js/module-preloads.test.mjs fails
// while one is out of date.
import { build } from 'esbuild';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..');

// Pages with a list, by their folder under web/; each loads `app.js` beside its index.html.
export const PAGES = ['apps/tovrik/webapp'];

const BEGIN = '<!-- module preloads: node scripts/module-preloads.mjs -->';
const END = '<!-- end of module preloads -->';

// The modules `entry` imports, directly or not, as repository paths: breadth first in the order
// of the import lines, so the shallow ones (and MapLibre) are asked for first.
export async function importGraph(entry) {
  const result = await build({
    absWorkingDir: root,
    entryPoints: [entry],
    bundle: true,
    write: false,
    metafile: true,
    format: 'esm',
    outdir: join(root, 'build', 'module-graph'),
    logLevel: 'silent',
  });
  const inputs = result.metafile.inputs;
  const seen = new Set([entry]);
  const order = [];
  for (let queue = [entry]; queue.length > 0; ) {
    const next = [];
    for (const file of queue) {
      for (const { path, kind } of inputs[file]?.imports ?? []) {
        if (kind !== 'import-statement' || seen.has(path)) continue;
        seen.add(path);
        order.push(path);
        next.push(path);
      }
    }
    queue = next;
  }
  return order;
}

// The hrefs a page at web/<page>/index.html should list.
export async function expectedPreloads(page) {
  const folder = posix.join('web', page);
  const modules = await importGraph(posix.join(folder, 'app.js'));
  return modules.map((file) => {
    const href = relative(folder, file).split('\\').join('/');
    return href.startsWith('.') ? href : `./${href}`;
  });
}

// The hrefs listed in a page's text, or null when it has no list.
export function listedPreloads(html) {
  const begin = html.indexOf(BEGIN);
  const end = html.indexOf(END, begin);
  if (begin < 0 || end < 0) return null;
  return [...html.slice(begin, end).matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
}

// The page's text with its list replaced, or put in before </head>.
export function withPreloads(html, hrefs) {
  const lines = hrefs.map((href) => `  <link rel="modulepreload" href="${href}">`);
  const block = [`  ${BEGIN}`, ...lines, `  ${END}`].join('\n');
  const begin = html.indexOf(BEGIN);
  const end = html.indexOf(END, begin);
  if (begin >= 0 && end >= 0) {
    const lineStart = html.lastIndexOf('\n', begin) + 1;
    return html.slice(0, lineStart) + block + html.slice(end + END.length);
  }
  return html.replace('</head>', `${block}\n</head>`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  for (const page of PAGES) {
    const file = join(root, 'web', page, 'index.html');
    const html = readFileSync(file, 'utf8');
    const next = withPreloads(html, await expectedPreloads(page));
    if (next !== html) writeFileSync(file, next);
    console.log(`${page}/index.html: ${listedPreloads(next).length} modules${next === html ? '' : ' (updated)'}`);
  }
}
