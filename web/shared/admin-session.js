// Who is signed in to the admin console, and which users' passwords were entered, for this
// browser session only (session storage). Ids are compared as text. Storage that cannot be
// used counts as empty.

export const ADMIN_SESSION_KEY = 'tovrik_admin_session';
export const USER_UNLOCKS_KEY = 'tovrik_user_unlocks';

function store(storage) {
  return storage === undefined ? globalThis.sessionStorage ?? null : storage;
}

function readUnlocks(storage) {
  try {
    const list = JSON.parse(store(storage)?.getItem(USER_UNLOCKS_KEY) ?? '[]');
    return Array.isArray(list) ? list.map(String) : [];
  } catch {
    return [];
  }
}

const blank = (id) => id === null || id === undefined || String(id) === '';

export function isUserUnlocked(id, storage) {
  if (blank(id)) return true;
  return readUnlocks(storage).includes(String(id));
}

export function unlockUser(id, storage) {
  if (blank(id)) return;
  const list = readUnlocks(storage);
  if (list.includes(String(id))) return;
  list.push(String(id));
  try {
    store(storage)?.setItem(USER_UNLOCKS_KEY, JSON.stringify(list));
  } catch {
    // Refused: the user is asked again next time.
  }
}

export function clearAllUserUnlocks(storage) {
  try {
    store(storage)?.removeItem(USER_UNLOCKS_KEY);
  } catch {
    // Nothing reachable to clear.
  }
}

export function readAdminSession(storage) {
  try {
    return store(storage)?.getItem(ADMIN_SESSION_KEY) || null;
  } catch {
    return null;
  }
}

export function writeAdminSession(id, storage) {
  try {
    if (blank(id)) store(storage)?.removeItem(ADMIN_SESSION_KEY);
    else store(storage)?.setItem(ADMIN_SESSION_KEY, String(id));
  } catch {
    // Refused: the gate asks again after a reload.
  }
}

export function clearAdminSession(storage) {
  writeAdminSession(null, storage);
}
