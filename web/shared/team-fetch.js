// The data client's fetch: every request carries the team's sign-in token (header
// x-team-token), read at the moment of the request so a sign-in or sign-out needs no reload.
// A request whose token the server refuses is reported once through onTokenRefused.

export const TEAM_TOKEN_HEADER = 'x-team-token';

// tovrik-server answers 401 to a missing, unknown or revoked team token.
export function isTokenRefusal(status) {
  return status === 401;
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
    if (token && onTokenRefused && isTokenRefusal(response.status)) {
      try {
        onTokenRefused({ token, status: response.status, url: String(input?.url ?? input) });
      } catch (err) {
        console.error('token refusal handler failed:', err);
      }
    }
    return response;
  };
}
