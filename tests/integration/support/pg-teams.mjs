// Teams in a Postgres schema, added as an operator adds them: a row in map_teams holding the
// password's credential verifier (the same format tovrik-cli writes).
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { literal } from './postgrest-sql.mjs';

// A cheap count keeps the tests fast; the format is the one of every verifier.
export function makeVerifier(password, iterations = 1000) {
  const salt = randomBytes(16);
  const digest = pbkdf2Sync(Buffer.from(password, 'utf8'), salt, iterations, 32, 'sha256');
  return `pbkdf2-sha256$${iterations}$${salt.toString('base64')}$${digest.toString('base64')}`;
}

export function addPgTeam(pg, login, name, password) {
  return pg.json(`insert into public.map_teams (login_name, name, password) values
    (${literal(login)}, ${literal(name)}, ${literal(makeVerifier(password))}) returning id`)[0].id;
}
