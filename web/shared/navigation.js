// Addresses between the pages and how to open them. Pure: callers do the navigating.

const DRIVER_APP_PATH = './apps/tovrik/webapp/';
const SIMULATION_PATH = '../apps/tovrik/webapp/index.html';
const ADMIN_PATH = '/admin/';

const present = (value) => value !== null && value !== undefined && String(value) !== '';

function withQuery(path, params) {
  const query = params.toString();
  return query ? `${path}?${query}` : path;
}

// The driver app reads `capsrc=driver` to send a capture run back to the launcher.
export function buildDriverRouteUrl({ routeNumber, driverId, truckId, capture = false, basePath = DRIVER_APP_PATH } = {}) {
  const params = new URLSearchParams();
  params.set('route', present(routeNumber) ? String(routeNumber) : '');
  if (present(driverId)) params.set('driver', String(driverId));
  if (present(truckId)) params.set('truck', String(truckId));
  if (capture === true) {
    params.set('capture', '1');
    params.set('capsrc', 'driver');
  }
  return `${basePath ?? DRIVER_APP_PATH}?${params}`;
}

export function buildSimulationUrl(routeNumber, basePath = SIMULATION_PATH, driverId, truckId) {
  const params = new URLSearchParams();
  params.set('route', present(routeNumber) ? String(routeNumber) : '');
  params.set('sim', '1');
  if (present(driverId)) params.set('driver', String(driverId));
  if (present(truckId)) params.set('truck', String(truckId));
  return `${basePath ?? SIMULATION_PATH}?${params}`;
}

// The desktop host has one window and never opens tabs: everything navigates in place.
export function chooseNavigationMode(hasHostBridge, requestedTarget = '_blank') {
  if (hasHostBridge) return 'current-window';
  return requestedTarget === '_self' ? 'current-window' : 'new-tab';
}

const REASONS = {
  host: 'The desktop app has a single window, so the page opens in place of this one.',
  self: 'The page was asked to open in this window.',
  tab: 'In a browser the page opens in a new tab so this one stays open.',
};

export function describeNavigationAction(url, hasHostBridge, requestedTarget = '_blank') {
  const mode = chooseNavigationMode(hasHostBridge, requestedTarget);
  let reason = REASONS.tab;
  if (hasHostBridge) reason = REASONS.host;
  else if (mode === 'current-window') reason = REASONS.self;
  return { url, mode, reason };
}

function routeQueryValue(routeNumber) {
  const n = typeof routeNumber === 'string' && routeNumber.trim() !== '' ? Number(routeNumber) : routeNumber;
  if (typeof n !== 'number' || !Number.isFinite(n)) return null;
  const rounded = Math.round(n);
  // Route numbers start at 1; a fraction that rounds to 0 names no route.
  return rounded >= 1 ? rounded : null;
}

export function buildAdminReturnUrl(routeNumber, adminPath = ADMIN_PATH, captureSessionId) {
  let path = present(adminPath) ? String(adminPath) : ADMIN_PATH;
  if (!path.endsWith('/')) path += '/';
  const params = new URLSearchParams();
  const route = routeQueryValue(routeNumber);
  if (route !== null) params.set('route', String(route));
  if (present(captureSessionId)) {
    params.set('captureReturn', '1');
    params.set('captureSession', String(captureSessionId));
  }
  return withQuery(path, params);
}
