// The device's team session, its cached offline verifier and its server sign-in token, as kept
// in local storage. Storage that cannot be read counts as signed out.

export const TEAM_SESSION_KEY = 'tovrik_team_session';
export const TEAM_VERIFIER_KEY = 'tovrik_team_verifier';
export const TEAM_TOKEN_KEY = 'tovrik_team_token';

function storage() {
  return globalThis.localStorage ?? null;
}

function readItem(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function parseObject(text) {
  if (typeof text !== 'string' || text === '') return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function nonEmpty(value) {
  return value !== undefined && value !== null && String(value) !== '';
}

// A session needs a non-empty teamId; anything else is no session.
export function parseTeamSession(value) {
  const record = typeof value === 'string' ? parseObject(value) : value;
  if (!record || typeof record !== 'object' || !nonEmpty(record.teamId)) return null;
  return record;
}

// A cached verifier counts only with a non-empty verifier and teamId.
export function parseTeamVerifier(value) {
  const record = typeof value === 'string' ? parseObject(value) : value;
  if (!record || typeof record !== 'object') return null;
  if (!nonEmpty(record.verifier) || !nonEmpty(record.teamId)) return null;
  return record;
}

export function readStoredSession() {
  return parseTeamSession(readItem(TEAM_SESSION_KEY));
}

export function readStoredVerifier() {
  return parseTeamVerifier(readItem(TEAM_VERIFIER_KEY));
}

export function readStoredToken() {
  const token = readItem(TEAM_TOKEN_KEY);
  return token ? token : null;
}

// Writers throw when storage refuses; callers decide whether that matters.
export function storeItem(key, value) {
  const store = storage();
  if (!store) throw new Error('local storage is not available');
  store.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
}

export function removeItem(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing stored that we could reach.
  }
}

// The team id of the stored session, read at the moment of the call.
export function currentTeamId() {
  return readStoredSession()?.teamId ?? null;
}
