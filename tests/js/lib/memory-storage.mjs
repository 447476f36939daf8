// A local storage stand-in for page modules under node: the Storage methods they use.
export function installMemoryStorage() {
  const items = new Map();
  const storage = {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => void items.set(key, String(value)),
    removeItem: (key) => void items.delete(key),
    clear: () => items.clear(),
    get length() {
      return items.size;
    },
  };
  globalThis.localStorage = storage;
  return storage;
}
