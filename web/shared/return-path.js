// Where the login page may send the user back to: only a path on this same origin. A value that
// starts with "//", a backslash trick or a full address with a scheme is refused.
export function safeReturnPath(value, origin) {
  if (typeof value !== 'string' || !value.startsWith('/') || value.startsWith('//')) return null;
  let url;
  try {
    url = new URL(value, origin);
  } catch {
    return null;
  }
  // The URL parser drops tabs and newlines and reads "\" as "/", so "/\evil" or "/\t/evil" can
  // still leave the origin; judge by where it actually lands.
  if (url.origin !== new URL(origin).origin) return null;
  // Dot segments collapse on parsing: "/.//evil", "/%2e//evil" and "/a/..//evil" all come out
  // as "//evil", which the browser would read as another host.
  if (url.pathname.startsWith('//')) return null;
  return url.pathname + url.search + url.hash;
}
