// The regression report shown in the admin Settings: a JSON document written by the test run,
// { generatedAt, version, modules: [{ name, suites: [{ name, cases: [{ name, status, durationMs,
// message }] }] }] }, status "pass", "fail" or "skip". This turns it into what the page draws.

const STATUSES = new Set(['pass', 'fail', 'skip']);

function caseOf(raw) {
  const status = STATUSES.has(raw?.status) ? raw.status : 'fail';
  const duration = Number(raw?.durationMs);
  return {
    name: String(raw?.name ?? ''),
    status,
    durationMs: Number.isFinite(duration) && duration >= 0 ? duration : null,
    message: raw?.message ? String(raw.message) : '',
  };
}

export function summarizeRegressionReport(doc) {
  if (!doc || typeof doc !== 'object' || !Array.isArray(doc.modules)) return null;
  const totals = { pass: 0, fail: 0, skip: 0 };
  const groups = doc.modules.map((module) => {
    const counts = { pass: 0, fail: 0, skip: 0 };
    const suites = (Array.isArray(module?.suites) ? module.suites : []).map((suite) => {
      const cases = (Array.isArray(suite?.cases) ? suite.cases : []).map(caseOf);
      for (const c of cases) counts[c.status] += 1;
      return { name: String(suite?.name ?? ''), cases };
    });
    for (const key of Object.keys(totals)) totals[key] += counts[key];
    return { name: String(module?.name ?? ''), suites, counts, open: counts.fail > 0 };
  });
  return {
    ok: totals.fail === 0,
    passed: totals.pass,
    failed: totals.fail,
    skipped: totals.skip,
    total: totals.pass + totals.fail + totals.skip,
    version: doc.version ? String(doc.version) : '',
    generatedAt: doc.generatedAt ? String(doc.generatedAt) : '',
    groups,
  };
}

export function formatDuration(ms) {
  if (ms === null || ms === undefined) return '';
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(1)} s`;
}
