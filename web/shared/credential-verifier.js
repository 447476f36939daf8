// Credential verifiers: the only stored form of a team password, a user password or a driver PIN.
//
//   pbkdf2-sha256$<iterations>$<salt, base64>$<digest, base64>
//   pin<digits>$pbkdf2-sha256$<iterations>$<salt, base64>$<digest, base64>
//
// 16-byte random salt, 32-byte PBKDF2-HMAC-SHA-256 digest of the UTF-8 secret, standard base64
// with padding. The iteration count travels in the verifier, so it can be raised later without
// breaking stored ones. tovrik-server checks team passwords in the same format
// (docs/credential-verifiers.md).

export const CREDENTIAL_ITERATIONS = 600000;
const SCHEME = 'pbkdf2-sha256';
const SALT_BYTES = 16;
const DIGEST_BYTES = 32;
// Below the minimum a verifier is too weak to trust; above the maximum a crafted one would spin
// the page for minutes. The server holds the same bounds.
const MIN_ITERATIONS = 1000;
const MAX_ITERATIONS = 10000000;

function subtle() {
  return globalThis.crypto?.subtle ?? null;
}

function toBase64(bytes) {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
}

function fromBase64(text) {
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(text)) return null;
  try {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

// Splits a stored verifier into its parts, or gives null when it is not one.
export function parseCredentialVerifier(stored) {
  if (typeof stored !== 'string' || stored === '') return null;
  const parts = stored.split('$');
  let pinLength = null;
  if (parts.length === 5) {
    const match = /^pin([4-6])$/.exec(parts[0]);
    if (!match) return null;
    pinLength = Number(match[1]);
    parts.shift();
  }
  if (parts.length !== 4 || parts[0] !== SCHEME) return null;
  if (!/^[1-9][0-9]{0,8}$/.test(parts[1])) return null;
  const iterations = Number(parts[1]);
  if (iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS) return null;
  const salt = fromBase64(parts[2]);
  const digest = fromBase64(parts[3]);
  if (!salt || salt.length !== SALT_BYTES || !digest || digest.length !== DIGEST_BYTES) return null;
  return { pinLength, iterations, salt, digest };
}

async function pbkdf2(secret, salt, iterations) {
  const api = subtle();
  const key = await api.importKey('raw', new TextEncoder().encode(secret), 'PBKDF2', false, [
    'deriveBits',
  ]);
  const bits = await api.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    key,
    DIGEST_BYTES * 8,
  );
  return new Uint8Array(bits);
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i += 1) diff |= a[i] ^ b[i];
  return diff === 0;
}

// options: true for a PIN, or { pin, iterations }. An empty secret gives an empty verifier (no
// credential). A PIN must be 4 to 6 digits, because its verifier records the digit count.
export async function makeCredentialVerifier(secret, options = {}) {
  const { pin = false, iterations = CREDENTIAL_ITERATIONS } =
    typeof options === 'boolean' ? { pin: options } : options ?? {};
  const text = secret == null ? '' : String(secret);
  if (text === '') return '';
  if (pin && !/^[0-9]{4,6}$/.test(text)) throw new Error('A PIN is 4 to 6 digits.');
  if (!Number.isInteger(iterations) || iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS) {
    throw new Error('Invalid iteration count.');
  }
  if (!subtle() || typeof globalThis.crypto.getRandomValues !== 'function') {
    throw new Error('This browser offers no cryptography to protect the credential.');
  }
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  const digest = await pbkdf2(text, salt, iterations);
  const body = `${SCHEME}$${iterations}$${toBase64(salt)}$${toBase64(digest)}`;
  return pin ? `pin${text.length}$${body}` : body;
}

export async function matchesCredentialVerifier(typed, stored) {
  const text = typed == null ? '' : String(typed);
  if (text === '' || !subtle()) return false;
  const parsed = parseCredentialVerifier(stored);
  if (!parsed) return false;
  try {
    return sameBytes(await pbkdf2(text, parsed.salt, parsed.iterations), parsed.digest);
  } catch {
    return false;
  }
}

export function credentialPinLength(stored) {
  return parseCredentialVerifier(stored)?.pinLength ?? null;
}
