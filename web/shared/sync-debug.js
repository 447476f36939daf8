// The record behind the sync debug overlay (Shift+D): the last sync attempts with their own
// events, and the recent events of all attempts, as the text a driver can copy to support.

export const MAX_ATTEMPTS = 10;
export const MAX_EVENTS = 200;
export const SHOWN_EVENTS = 50;

export function createSyncDebugRecord({ now = () => Date.now() } = {}) {
  const record = { attempts: [], events: [] };

  const iso = (t) => (Number.isFinite(t) ? new Date(t).toISOString() : '—');

  record.startAttempt = (start) => {
    const attempt = { ...start, startedAt: now(), finishedAt: null, result: null, error: null, events: [] };
    record.attempts.push(attempt);
    if (record.attempts.length > MAX_ATTEMPTS) record.attempts.splice(0, record.attempts.length - MAX_ATTEMPTS);
    return attempt;
  };

  record.event = (attempt, label) => {
    const entry = { t: now(), label: String(label ?? '') };
    attempt?.events.push(entry);
    record.events.push(entry);
    if (record.events.length > MAX_EVENTS) record.events.splice(0, record.events.length - MAX_EVENTS);
  };

  record.finish = (attempt, { result = null, error = null } = {}) => {
    attempt.finishedAt = now();
    attempt.result = result;
    attempt.error = error ? { message: String(error?.message ?? error), stack: String(error?.stack ?? '') } : null;
  };

  record.clear = () => {
    record.attempts.length = 0;
    record.events.length = 0;
  };

  // env: version, side, href, online, serviceWorker, host, userAgent.
  record.text = (env = {}) => {
    const lines = [
      '== ENVIRONMENT ==',
      `version: ${env.version ?? ''}`,
      `side: ${env.side ?? ''}`,
      `page: ${env.href ?? ''}`,
      `online: ${env.online}`,
      `service worker: ${env.serviceWorker ?? 'unsupported'}`,
      `desktop host: ${env.host ? 'yes' : 'no'}`,
      `user agent: ${env.userAgent ?? ''}`,
      `attempts: ${record.attempts.length}`,
      '',
      '== LAST SYNC ATTEMPT ==',
    ];
    const last = record.attempts.at(-1);
    if (!last) lines.push('(no sync attempts this session)');
    else {
      const duration = last.finishedAt ? `${last.finishedAt - last.startedAt} ms` : 'running';
      lines.push(
        `route: ${last.route ?? ''}`,
        `started: ${iso(last.startedAt)}`,
        `finished: ${last.finishedAt ? iso(last.finishedAt) : '—'}`,
        `duration: ${duration}`,
        `at start: online=${last.online} serviceWorker=${last.serviceWorker} host=${last.host ? 'yes' : 'no'}`,
        `result: ${JSON.stringify(last.result)}`,
      );
      if (last.error) lines.push(`error: ${last.error.message}`, last.error.stack);
      lines.push('events:', ...last.events.map((e) => `  ${iso(e.t)} ${e.label}`));
    }
    lines.push('', '== RECENT EVENTS ==');
    const recent = record.events.slice(-SHOWN_EVENTS);
    if (recent.length === 0) lines.push('(empty)');
    else lines.push(...recent.map((e) => `${iso(e.t)} ${e.label}`));
    return lines.join('\n');
  };

  return record;
}
