// A node --test reporter that writes the regression report the admin console's Settings shows:
// { generatedAt, version, modules: [{ name, suites: [{ name, cases: [{ name, status, durationMs,
// message }] }] }] }. Use it beside the usual reporter:
//   node --test --test-reporter=spec --test-reporter-destination=stdout \
//     --test-reporter=./scripts/regression-reporter.mjs --test-reporter-destination=web/admin/regression-report.json
import path from 'node:path';
import { TOVRIK_VERSION } from '../web/shared/version.js';

export default async function* regressionReporter(source) {
  const files = new Map(); // file -> { pending: [case], suites: Map(name -> cases) }
  const fileOf = (data) => {
    const name = data.file ? path.relative(process.cwd(), data.file) : '(unknown)';
    if (!files.has(name)) files.set(name, { pending: [], suites: new Map() });
    return files.get(name);
  };
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { data } = event;
    const file = fileOf(data);
    if (data.details?.type === 'suite') {
      // A suite ends after its tests: the unclaimed tests nested below it are its own.
      const mine = file.pending.filter((c) => c.nesting > data.nesting && !c.suite);
      for (const c of mine) c.suite = data.name;
      continue;
    }
    const error = data.details?.error;
    file.pending.push({
      nesting: data.nesting,
      suite: null,
      name: data.name,
      status: data.skip || data.todo ? 'skip' : event.type === 'test:pass' ? 'pass' : 'fail',
      durationMs: data.details?.duration_ms ?? null,
      message: error ? String(error.cause?.message ?? error.message ?? error) : '',
    });
  }
  const modules = [...files].map(([name, file]) => {
    const suites = new Map();
    for (const c of file.pending) {
      const key = c.suite ?? '';
      if (!suites.has(key)) suites.set(key, []);
      suites.get(key).push({ name: c.name, status: c.status, durationMs: c.durationMs, message: c.message });
    }
    return { name, suites: [...suites].map(([suite, cases]) => ({ name: suite, cases })) };
  });
  yield `${JSON.stringify({ generatedAt: new Date().toISOString(), version: TOVRIK_VERSION, modules })}\n`;
}
