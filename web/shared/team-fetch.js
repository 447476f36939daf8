// The data client's fetch: every request carries the team's sign-in token (header
// x-team-token), read at the moment of the request so a sign-in or sign-out needs no reload.
// An answer refusing the team's token (or its absence) is reported through onTokenRefused.

export const TEAM_TOKEN_HEADER = 'x-team-token';

// How tovrik-server refuses a missing, unknown or revoked team token: the table and function
// API answers 401 with code 42501, the storage API 403 "Unauthorized". A 401 for a wrong project
// key carries no code and is not about the team.
export function isTokenRefusal(status, body) {
  if (status === 401) return body?.code === '42501';
  if (status === 403) return body?.error === 'Unauthorized';
  return false;
}

async function readJson(response) {
  try {
    return await response.clone().json();
  } catch {
    return null;
  }
}

export function createTeamFetch({ fetch: baseFetch, getToken, onTokenRefused = null }) {
  return async (input, init = {}) => {
    const headers = new Headers(
      init.headers ?? (typeof Request !== 'undefined' && input instanceof Request ? input.headers : undefined),
    );
    const token = getToken();
    if (token) headers.set(TEAM_TOKEN_HEADER, token);
    else headers.delete(TEAM_TOKEN_HEADER);
    const response = await baseFetch(input, { ...init, headers });
    // Also without a token: a session whose token was lost must sign in again all the same.
    if (
      onTokenRefused &&
      (response.status === 401 || response.status === 403) &&
      isTokenRefusal(response.status, await readJson(response))
    ) {
      try {
        onTokenRefused({ token, status: response.status, url: String(input?.url ?? input) });
      } catch (err) {
        console.error('token refusal handler failed:', err);
      }
    }
    return response;
  };
}
