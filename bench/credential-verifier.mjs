// How long making and checking a credential verifier takes with WebCrypto (node's, the same
// PBKDF2 as the browsers'), at the default iteration count and a few others. A driver waits for
// one check after typing a PIN, so this is the figure to watch when raising the count.
//   node bench/credential-verifier.mjs [rounds]
import {
  CREDENTIAL_ITERATIONS,
  makeCredentialVerifier,
  matchesCredentialVerifier,
} from '../web/shared/credential-verifier.js';

const rounds = Number(process.argv[2] ?? 5);

async function timeIt(fn) {
  const times = [];
  for (let i = 0; i < rounds; i += 1) {
    const start = performance.now();
    await fn();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], min: times[0], max: times.at(-1) };
}

const fmt = ({ median, min, max }) => `${median.toFixed(1)} ms (min ${min.toFixed(1)}, max ${max.toFixed(1)})`;

for (const iterations of [100000, 300000, CREDENTIAL_ITERATIONS, 1000000]) {
  const verifier = await makeCredentialVerifier('1234', { pin: true, iterations });
  const make = await timeIt(() => makeCredentialVerifier('1234', { pin: true, iterations }));
  const check = await timeIt(() => matchesCredentialVerifier('1234', verifier));
  console.log(`${String(iterations).padStart(8)} iterations  make ${fmt(make)}  check ${fmt(check)}`);
}
