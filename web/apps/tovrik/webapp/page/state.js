// The driver page's one shared state and its event seam. Page modules read and write `page`;
// later features join in through `on` rather than by editing the modules that emit.
//
// Events: 'route-loaded' (after the run is reset and records built), 'fix-accepted' (position
// object, after marker and texts moved), 'route-started', 'sync-status' (readiness), 'online'.

export const page = {
  flags: null, // readDriverUrl(): fixed for the page's life
  session: null, // the team session
  config: {}, // /tovrik-config.json
  client: null, // the team-scoped data client

  routeNumber: null, // set only once a route has loaded
  routeName: '',
  routeNotes: '',
  routeData: null, // the route response the page navigates by (has legs), or null
  cachedRoute: null, // the session's cached route response (full or stand-by)
  tileBbox: null,
  offlineLoad: false,
  driverName: '',
  truckName: '',
  records: [], // waypoint records; the first is home
  cursor: 0, // navigation cursor into the display list
  serviced: new Set(),
  routeStarted: false,
  completedOnce: false,

  lastPosition: null, // [lat, lon]
  popupShown: false,
};

const listeners = new Map();

export function on(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return () => listeners.get(event)?.delete(handler);
}

// A failing listener is logged and never stops the others or the emitter.
export function emit(event, ...args) {
  for (const handler of listeners.get(event) ?? []) {
    try {
      handler(...args);
    } catch (err) {
      console.error(`[driver] ${event} listener failed:`, err);
    }
  }
}

export const el = (id) => document.getElementById(id);

export function setText(id, text) {
  const node = el(id);
  if (node && node.textContent !== text) node.textContent = text;
}
