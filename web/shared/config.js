// Deployment settings of this origin, read once from /tovrik-config.json (served by the desktop
// host and by tovrik-server beside the pages). Nothing secret is in it.

const CONFIG_URL = new URL('../tovrik-config.json', import.meta.url);

let pending = null;

export function loadConfig() {
  if (!/^https?:$/.test(CONFIG_URL.protocol)) return Promise.resolve({});
  if (!pending) {
    pending = fetch(CONFIG_URL, { cache: 'no-store' })
      .then((response) => {
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        return response.json();
      })
      .then((config) => (config && typeof config === 'object' ? config : {}))
      .catch((err) => {
        console.error('tovrik-config.json could not be read:', err);
        pending = null; // let a later caller try again
        return {};
      });
  }
  return pending;
}
