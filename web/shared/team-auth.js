// Team sign-in and the device's team session: the page gate, sign-in through the data service,
// the offline verifier, the host's device-file mirror and sign-out.

import { isDesktopHost, invoke } from './host.js';
import { loadConfig } from './config.js';
import {
  TEAM_SESSION_KEY,
  TEAM_TOKEN_KEY,
  TEAM_VERIFIER_KEY,
  parseTeamSession,
  parseTeamVerifier,
  readStoredSession,
  readStoredToken,
  readStoredVerifier,
  removeItem,
  storeItem,
} from './team-session.js';
import { TEAM_TOKEN_HEADER } from './team-fetch.js';

export {
  makeCredentialVerifier,
  matchesCredentialVerifier,
  credentialPinLength,
} from './credential-verifier.js';

export const NO_SESSION_MESSAGE = 'tovrik: no team session — redirecting to team login';
export const SIGN_OUT_QUESTION =
  'Sign this device out of the team? Everyone using this device will need the team password to get back in.';
export const MESSAGES = {
  empty: 'Enter your team name and password.',
  incorrect: 'Team name or password is incorrect.',
  noConnection:
    'No connection, and this device has no saved sign-in for that team. Connect to the internet once to sign in.',
};

// ---- device-file mirror (desktop host only) ------------------------------------------------

async function hostCall(command, args) {
  try {
    return await invoke(command, args);
  } catch (err) {
    console.error(`${command} failed:`, err);
    return null;
  }
}

async function readMirror() {
  if (!isDesktopHost()) return null;
  const text = await hostCall('read_team_session');
  if (typeof text !== 'string' || text === '') return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

async function writeMirror() {
  if (!isDesktopHost()) return;
  const session = readStoredSession();
  if (!session) return;
  const json = JSON.stringify({
    session,
    verifier: readStoredVerifier(),
    token: readStoredToken(),
  });
  await hostCall('write_team_session', { json });
}

async function clearMirror() {
  if (!isDesktopHost()) return;
  await hostCall('clear_team_session');
}

// ---- server token ----------------------------------------------------------------------------

export function getTeamToken() {
  return readStoredToken();
}

// Best effort: resolves, never rejects, once the request is on its way. keepalive carries it
// through a navigation, so callers need not wait for the answer.
function revokeTeamToken(token) {
  return loadConfig()
    .then(({ supabaseUrl, supabaseAnonKey }) => {
      if (!supabaseUrl || !supabaseAnonKey) return;
      fetch(new URL('rest/v1/rpc/team_logout', supabaseUrl.replace(/\/*$/, '/')), {
        method: 'POST',
        keepalive: true,
        headers: {
          apikey: supabaseAnonKey,
          authorization: `Bearer ${supabaseAnonKey}`,
          'content-type': 'application/json',
          [TEAM_TOKEN_HEADER]: token,
        },
        body: '{}',
      }).catch((err) => console.error('team_logout failed:', err));
    })
    .catch((err) => console.error('team_logout failed:', err));
}

// ---- session ----------------------------------------------------------------------------------

export function getTeamSession() {
  return readStoredSession();
}

export function setTeamSession({ teamId, teamName, loginName }) {
  storeItem(TEAM_SESSION_KEY, { teamId, teamName, loginName });
  void writeMirror();
}

function forgetTeamSession() {
  removeItem(TEAM_SESSION_KEY);
  removeItem(TEAM_VERIFIER_KEY);
  removeItem(TEAM_TOKEN_KEY);
  void clearMirror();
}

// Resolves once the server has been asked to revoke the token (if there was one).
export function clearTeamSession() {
  const token = readStoredToken();
  forgetTeamSession();
  return token ? revokeTeamToken(token) : Promise.resolve();
}

// The server no longer accepts this device's token (revoked, password changed): forget the
// session, the offline verifier and the file, so neither a restore nor the offline hedge brings
// back a sign-in the office has ended.
export function dropRefusedTeamSession() {
  forgetTeamSession();
}

function currentPageAddress() {
  const loc = globalThis.location;
  return loc ? `${loc.pathname}${loc.search}${loc.hash}` : '/';
}

function replacePage(target) {
  globalThis.location.replace(target);
}

export function requireTeamSession(loginPath, { navigate } = {}) {
  const session = getTeamSession();
  if (session) return session;
  const target = `${loginPath}?return=${encodeURIComponent(currentPageAddress())}`;
  // The page leaves on the next task, after the throw below has stopped its module and reached
  // the console; leaving first could drop that report with the page.
  (navigate ?? ((url) => setTimeout(() => replacePage(url), 0)))(target);
  throw new Error(NO_SESSION_MESSAGE);
}

export async function signOutTeam(loginPath, { navigate, confirm } = {}) {
  const ask = confirm ?? ((text) => globalThis.confirm(text));
  if (!(await ask(SIGN_OUT_QUESTION))) return false;
  // Leaving at once could cancel the revoke before it is sent; wait for it a short while only.
  await Promise.race([clearTeamSession(), new Promise((resolve) => setTimeout(resolve, 1500))]);
  (navigate ?? replacePage)(loginPath.endsWith('/') ? loginPath : `${loginPath}/`);
  return true;
}

// ---- verifiers and errors ------------------------------------------------------------------------

const TRANSPORT_PATTERNS = [
  'failed to fetch',
  'fetch failed',
  'network error',
  'networkerror',
  'network request failed',
  'load failed',
  'timed out',
  'timedout',
  'timeout',
  'time out',
  'aborted',
  'err_internet_disconnected',
  'err_name_not_resolved',
  'err_network',
];

export function isTransportError(error) {
  if (error === undefined || error === null || error === false) return false;
  const code = typeof error === 'object' ? error.code : undefined;
  if (code !== undefined && code !== null && String(code) !== '') return false;
  const source =
    (typeof error === 'object' && (error.message || error.details)) || error;
  const text = (typeof source === 'string' ? source : String(source)).toLowerCase();
  if (text === '') return false;
  return TRANSPORT_PATTERNS.some((pattern) => text.includes(pattern));
}

export async function computeTeamVerifier(loginName, password) {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return null;
  try {
    const text = `${String(loginName ?? '').trim().toLowerCase()}:${password ?? ''}`;
    const digest = new Uint8Array(await subtle.digest('SHA-256', new TextEncoder().encode(text)));
    return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
  } catch {
    return null;
  }
}

// ---- sign-in ------------------------------------------------------------------------------------

async function cacheOfflineVerifier(session, password) {
  const verifier = await computeTeamVerifier(session.loginName, password);
  if (!verifier) return;
  try {
    storeItem(TEAM_VERIFIER_KEY, {
      loginName: session.loginName,
      teamId: session.teamId,
      teamName: session.teamName,
      verifier,
      verifiedAt: new Date().toISOString(),
    });
  } catch {
    return; // the offline hedge is simply off
  }
  await writeMirror();
}

async function offlineLogin(loginName, password) {
  let mirror;
  const mirrorOnce = async () => (mirror === undefined ? (mirror = await readMirror()) : mirror);
  const cached = readStoredVerifier() ?? parseTeamVerifier((await mirrorOnce())?.verifier);
  if (!cached || String(cached.loginName ?? '').toLowerCase() !== loginName) return null;
  const digest = await computeTeamVerifier(loginName, password);
  if (!digest || digest !== cached.verifier) return null;

  let token = readStoredToken();
  if (!token) {
    const file = await mirrorOnce();
    if (parseTeamSession(file?.session)?.teamId === cached.teamId && typeof file?.token === 'string') {
      token = file.token || null;
    }
  }
  const session = { teamId: cached.teamId, teamName: cached.teamName, loginName: cached.loginName };
  try {
    if (token) storeItem(TEAM_TOKEN_KEY, token);
    storeItem(TEAM_VERIFIER_KEY, cached);
    setTeamSession(session);
  } catch {
    return null;
  }
  return session;
}

export async function loginTeam(client, typedName, typedPassword) {
  const loginName = String(typedName ?? '').trim().toLowerCase();
  const password = typedPassword === undefined || typedPassword === null ? '' : String(typedPassword);
  if (loginName === '' || password === '') return { error: MESSAGES.empty };

  let data = null;
  let error = null;
  try {
    ({ data, error } = await client.rpc('team_login', {
      p_login_name: loginName,
      p_password: password,
    }));
  } catch (err) {
    error = err ?? new Error('Sign-in failed.');
  }

  if (error) {
    if (isTransportError(error)) {
      const session = await offlineLogin(loginName, password);
      return session ? { session, offline: true } : { error: MESSAGES.noConnection };
    }
    const detail = (typeof error === 'object' && error.message) || String(error);
    return { error: `Could not reach the server (${detail}). Check the connection and try again.` };
  }

  const row = Array.isArray(data) ? data[0] : data;
  if (!row || typeof row !== 'object' || !row.team_id || !row.token) {
    return { error: MESSAGES.incorrect };
  }

  const session = {
    teamId: row.team_id,
    teamName: row.team_name ?? '',
    loginName: row.login_name ?? loginName,
  };
  try {
    storeItem(TEAM_TOKEN_KEY, String(row.token));
    setTeamSession(session);
  } catch (err) {
    console.error('Storing the team session failed:', err);
    removeItem(TEAM_TOKEN_KEY);
    void revokeTeamToken(String(row.token));
    return {};
  }
  await cacheOfflineVerifier(session, password);
  return { session };
}

export async function restoreTeamSessionFromDisk() {
  const stored = readStoredSession();
  if (stored) return stored;
  const mirror = await readMirror();
  const session = parseTeamSession(mirror?.session);
  if (!session) return null;
  try {
    storeItem(TEAM_SESSION_KEY, session);
    const verifier = parseTeamVerifier(mirror.verifier);
    if (verifier) storeItem(TEAM_VERIFIER_KEY, verifier);
    if (typeof mirror.token === 'string' && mirror.token) storeItem(TEAM_TOKEN_KEY, mirror.token);
  } catch {
    return null;
  }
  return session;
}
