// The pages' one data client: the deployment's data service with its anonymous key, the team's
// sign-in token on every request, and every team-owned table confined to the signed-in team.

import { createClient } from '../vendor/supabase.js';
import { loadConfig } from './config.js';
import { createTeamFetch } from './team-fetch.js';
import { withTeamScope } from './team-scope.js';
import { readStoredSession, readStoredToken } from './team-session.js';
import { dropRefusedTeamSession } from './team-auth.js';

const LOGIN_PATH = new URL('../login/', import.meta.url).pathname;

let leaving = false;

// A page whose token the server refuses goes back to the team login, once.
export function leaveForTeamLogin() {
  // Without a session the page's own gate is already on its way to the login page.
  if (leaving || !readStoredSession() || location.pathname.startsWith(LOGIN_PATH)) return;
  leaving = true;
  dropRefusedTeamSession();
  const here = `${location.pathname}${location.search}${location.hash}`;
  location.replace(`${LOGIN_PATH}?return=${encodeURIComponent(here)}`);
}

// The driver app builds its own client with the same settings and wrapper; during a run it
// passes its own onTokenRefused so a refusal never interrupts the recording.
export function createTeamClient(config, { onTokenRefused = leaveForTeamLogin } = {}) {
  const configured = Boolean(config?.supabaseUrl && config?.supabaseAnonKey);
  const fetchImpl = configured
    ? globalThis.fetch.bind(globalThis)
    : async () => {
        throw new Error('The data service is not configured in tovrik-config.json');
      };
  const client = createClient(
    configured ? config.supabaseUrl : location.origin,
    configured ? config.supabaseAnonKey : 'unconfigured',
    {
      global: {
        fetch: createTeamFetch({ fetch: fetchImpl, getToken: readStoredToken, onTokenRefused }),
      },
    },
  );
  return withTeamScope(client);
}

export const supabase = createTeamClient(await loadConfig());
