import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pbkdf2Sync } from 'node:crypto';
import {
  CREDENTIAL_ITERATIONS,
  credentialPinLength,
  makeCredentialVerifier,
  matchesCredentialVerifier,
  parseCredentialVerifier,
} from '../../web/shared/credential-verifier.js';

// Small counts keep the suite fast; the count travels inside each verifier.
const FAST = 1000;

test('a verifier has the shared text form and a fresh salt every time', async () => {
  const a = await makeCredentialVerifier('s3cret pass', { iterations: FAST });
  const b = await makeCredentialVerifier('s3cret pass', { iterations: FAST });
  assert.match(a, /^pbkdf2-sha256\$1000\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=$/);
  assert.notEqual(a, b);
  const [, , salt, digest] = a.split('$');
  const expected = pbkdf2Sync('s3cret pass', Buffer.from(salt, 'base64'), FAST, 32, 'sha256');
  assert.equal(digest, expected.toString('base64'), 'the digest is plain PBKDF2-HMAC-SHA-256');
});

test('the default iteration count is written into the verifier', async () => {
  const verifier = await makeCredentialVerifier('x');
  assert.equal(CREDENTIAL_ITERATIONS, 600000);
  assert.equal(verifier.split('$')[1], '600000');
  assert.equal(await matchesCredentialVerifier('x', verifier), true);
});

test('round trips: the right secret matches, anything else does not', async (t) => {
  const password = await makeCredentialVerifier('Pässwörd 1', { iterations: FAST });
  const pin = await makeCredentialVerifier('04812', { pin: true, iterations: FAST });
  const cases = [
    ['same password', 'Pässwörd 1', password, true],
    ['password with a trailing space', 'Pässwörd 1 ', password, false],
    ['other case', 'pässwörd 1', password, false],
    ['empty typed secret', '', password, false],
    ['null typed secret', null, password, false],
    ['empty stored verifier', 'Pässwörd 1', '', false],
    ['absent stored verifier', 'Pässwörd 1', undefined, false],
    ['the secret stored in clear', 'Pässwörd 1', 'Pässwörd 1', false],
    ['PIN', '04812', pin, true],
    ['PIN without its leading zero', '4812', pin, false],
    ['PIN as a number', 4812, pin, false],
    ['digest altered', 'Pässwörd 1', password.slice(0, -3) + 'AA=', false],
    ['unknown scheme', 'Pässwörd 1', password.replace('pbkdf2-sha256', 'pbkdf2-sha1'), false],
  ];
  for (const [name, typed, stored, expected] of cases) {
    await t.test(name, async () => assert.equal(await matchesCredentialVerifier(typed, stored), expected));
  }
});

test('a verifier made with another iteration count still checks', async () => {
  const salt = Buffer.alloc(16, 7);
  const digest = pbkdf2Sync('team pass', salt, 1234, 32, 'sha256');
  const stored = `pbkdf2-sha256$1234$${salt.toString('base64')}$${digest.toString('base64')}`;
  assert.equal(await matchesCredentialVerifier('team pass', stored), true);
  assert.equal(await matchesCredentialVerifier('team pass', stored.replace('$1234$', '$1235$')), false);
});

test('a PIN verifier records its digit count', async (t) => {
  for (const digits of ['1234', '12345', '123456']) {
    await t.test(digits, async () => {
      const verifier = await makeCredentialVerifier(digits, { pin: true, iterations: FAST });
      assert.ok(verifier.startsWith(`pin${digits.length}$pbkdf2-sha256$`));
      assert.equal(credentialPinLength(verifier), digits.length);
      assert.equal(await matchesCredentialVerifier(digits, verifier), true);
    });
  }
  assert.equal(credentialPinLength(await makeCredentialVerifier('1234', { iterations: FAST })), null);
  assert.equal(credentialPinLength(''), null);
  assert.equal(credentialPinLength(null), null);
  assert.equal(credentialPinLength('pin7$pbkdf2-sha256$1$AAAAAAAAAAAAAAAAAAAAAA==$' + 'A'.repeat(43) + '='), null);
});

test('the boolean form of the PIN flag works too, and a PIN must be 4 to 6 digits', async () => {
  assert.equal(credentialPinLength(await makeCredentialVerifier('9876', true)), 4);
  for (const bad of ['123', '1234567', '12a4', ' 1234']) {
    await assert.rejects(makeCredentialVerifier(bad, { pin: true, iterations: FAST }));
  }
  await assert.rejects(makeCredentialVerifier('long enough', { iterations: 999 }));
});

test('an empty secret gives no credential', async () => {
  assert.equal(await makeCredentialVerifier(''), '');
  assert.equal(await makeCredentialVerifier(null, true), '');
});

test('malformed or hostile stored values are not verifiers', () => {
  const salt = 'AAAAAAAAAAAAAAAAAAAAAA==';
  const digest = 'A'.repeat(43) + '=';
  for (const stored of [
    `pbkdf2-sha256$0$${salt}$${digest}`,
    `pbkdf2-sha256$999$${salt}$${digest}`,
    `pbkdf2-sha256$-5$${salt}$${digest}`,
    `pbkdf2-sha256$99999999999$${salt}$${digest}`,
    `pbkdf2-sha256$1000$${salt}$${digest.slice(4)}`,
    `pbkdf2-sha256$1000$QUFB$${digest}`,
    `pbkdf2-sha256$1000$${salt}`,
    `pbkdf2-sha256$1000$***$${digest}`,
    `pin4$pin4$pbkdf2-sha256$1000$${salt}$${digest}`,
    42,
  ]) {
    assert.equal(parseCredentialVerifier(stored), null, String(stored));
  }
  assert.ok(parseCredentialVerifier(`pbkdf2-sha256$1000$${salt}$${digest}`));
});

test('without platform cryptography nothing is made and nothing matches', async (t) => {
  const verifier = await makeCredentialVerifier('x', { iterations: FAST });
  const descriptor = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true });
  t.after(() => Object.defineProperty(globalThis, 'crypto', descriptor));
  await assert.rejects(makeCredentialVerifier('x'));
  assert.equal(await matchesCredentialVerifier('x', verifier), false);
});
