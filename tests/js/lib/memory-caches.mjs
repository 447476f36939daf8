// The page's cache store (CacheStorage) in memory, for modules tested under node: named caches
// keyed by the request's normalised address.
export function memoryCaches() {
  const stores = new Map();
  const key = (request) => new URL(String(request?.url ?? request)).href;
  return {
    stores,
    entries: (name) => stores.get(name) ?? new Map(),
    async open(name) {
      if (!stores.has(name)) stores.set(name, new Map());
      const map = stores.get(name);
      return {
        async match(request) {
          return map.get(key(request))?.clone();
        },
        async put(request, response) {
          map.set(key(request), response);
        },
        async keys() {
          return [...map.keys()].map((url) => new Request(url));
        },
      };
    },
  };
}
