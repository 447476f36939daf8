// The launcher: who is driving, which truck, which route; then the driver app. It paints from the
// host's cached lists first and refreshes from the data service underneath, so it comes up in a
// dead zone too.

import {
  requireTeamSession,
  getTeamSession,
  signOutTeam,
  matchesCredentialVerifier,
  credentialPinLength,
} from '../shared/team-auth.js';
import { loadConfig } from '../shared/config.js';
import { TOVRIK_VERSION } from '../shared/version.js';
import { applyTheme, cycleTheme, getThemeLabel } from '../shared/theme.js';
import { isDesktopHost as hostBridgePresent, invoke } from '../shared/host.js';
import { buildDriverRouteUrl } from '../shared/navigation.js';
import { animateTitleLetters } from '../shared/title-letters.js';
import * as gps from '../shared/gps.js';
import {
  addressWithoutResume,
  gpsDialogText,
  gpsPillState,
  gridColumns,
  initialLetter,
  mayRedrawUnderDriver,
  offlineBadgeText,
  offlineMessage,
  refreshSelection,
  resumeSelection,
  routeCardsForDriver,
  trucksForDriver,
  truckGpsSetting,
  withTimeout,
} from './model.js';
import { readLauncherCache, readLauncherData, writeLauncherCache } from './load.js';
import { createPinPad } from './pin-pad.js';

const LOGIN_PATH = './login/';
const GPS_REFRESH_MS = 2500;
const HOST_RECHECK_MS = 200;
// Opening a route waits for its trip-log row, but never longer than this on a dead network.
const TRIP_LOG_WAIT_MS = 4000;

// 1. The team gate: without a session this throws and the page is left for the login page.
const session = requireTeamSession(LOGIN_PATH);

// The data client waits for the deployment settings; the cached cards do not wait for it.
const clientReady = import('../shared/supabase.js').then((module) => module.supabase);
clientReady.catch(() => {}); // a failure surfaces where the client is used

const el = (id) => document.getElementById(id);
const grid = el('card-grid');
const heading = el('step-heading');
const badge = el('offline-badge');
const backButton = el('back-button');
const gpsButton = el('gps-button');
const captureRow = el('capture-row');
const captureToggle = el('capture-toggle');
const themeButton = el('theme-button');

const hostCache = { isHost: hostBridgePresent, invoke };

const state = {
  data: null,
  step: 'driver',
  driver: null,
  truck: null,
  capture: false,
  pin: null, // { driverId, pad } while a PIN pad is open
  loading: false,
  launching: false,
  source: null, // 'cache' or 'server': where the lists shown came from
};
let firstCardsMarked = false;

// 2. Theme, version, session bar, sign-out.
applyTheme();
themeButton.textContent = getThemeLabel();
themeButton.addEventListener('click', () => {
  cycleTheme();
  themeButton.textContent = getThemeLabel();
});
el('version-badge').textContent = `v${TOVRIK_VERSION}`;
{
  const current = getTeamSession() ?? session;
  el('session-team').textContent = current.teamName || current.loginName || 'team';
  el('session-bar').hidden = false;
  el('sign-out').addEventListener('click', () => {
    void signOutTeam(LOGIN_PATH);
  });
}
loadConfig().then((config) => {
  if (/^https?:\/\//i.test(config.downloadPage ?? '')) el('download-link').href = config.downloadPage;
});

// 3. The title animation: one letter lit at a time, round and round.
animateTitleLetters(el('brand-letters'));

// ---- GPS pill (desktop host only) -------------------------------------------------------------

let pillRound = 0;
async function refreshGpsPill() {
  const round = ++pillRound;
  const port = gps.getSavedPort();
  const active = port && gps.isDesktopHost() ? await gps.isSerialGpsActive() : false;
  if (round !== pillRound) return; // a newer refresh has already painted
  const { state: pillState, text } = gpsPillState(port, active);
  gpsButton.textContent = text;
  gpsButton.dataset.state = pillState;
}

function showGpsButtonIfHost() {
  gpsButton.hidden = !gps.isDesktopHost();
}

let gpsDialog = null;
function openGpsDialog() {
  if (gpsDialog) return;
  const backdrop = document.createElement('div');
  backdrop.className = 'dialog-backdrop';
  const box = document.createElement('div');
  box.className = 'dialog';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.setAttribute('aria-labelledby', 'gps-dialog-title');
  const title = document.createElement('h2');
  title.id = 'gps-dialog-title';
  title.textContent = 'GPS hardware';
  const closeMark = document.createElement('button');
  closeMark.type = 'button';
  closeMark.className = 'dialog-close';
  closeMark.textContent = '×';
  closeMark.setAttribute('aria-label', 'Close');
  const text = document.createElement('p');
  text.textContent = gpsDialogText(state.truck?.name);
  const actions = document.createElement('div');
  actions.className = 'dialog-actions';
  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = 'Close';
  const admin = document.createElement('a');
  admin.href = './admin/';
  admin.textContent = 'Open Admin';
  actions.append(close, admin);
  box.append(closeMark, title, text, actions);
  backdrop.appendChild(box);
  const dismiss = () => {
    backdrop.remove();
    gpsDialog = null;
    gpsButton.focus();
  };
  closeMark.addEventListener('click', dismiss);
  close.addEventListener('click', dismiss);
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) dismiss();
  });
  document.body.appendChild(backdrop);
  gpsDialog = backdrop;
  close.focus();
}
gpsButton.addEventListener('click', openGpsDialog);

// The truck's GPS port and speed become the device's, so the driver app connects to this truck's
// receiver and never to the one of the truck driven before.
async function applyTruckGps(truck) {
  const { port, baud } = truckGpsSetting(truck);
  try {
    if (!port) {
      gps.setSavedPort(null);
      gps.setSavedBaud(null);
      if (gps.isDesktopHost() && (await gps.isSerialGpsActive())) await gps.disconnectSerialGps();
      return;
    }
    gps.setSavedPort(port);
    gps.setSavedBaud(baud);
    if (gps.isDesktopHost() && !(await gps.isSerialGpsActive())) {
      try {
        await gps.connectSerialGps(port, baud);
      } catch (err) {
        console.error('Truck GPS auto-connect failed:', err);
      }
    }
  } finally {
    await refreshGpsPill();
  }
}

// 4. The pill refresh, stopped with the page.
const pillTimer = setInterval(() => void refreshGpsPill(), GPS_REFRESH_MS);
addEventListener('pagehide', () => clearInterval(pillTimer));
void refreshGpsPill();

// 5. Connect the saved port early, in the background.
if (gps.isDesktopHost() && gps.getSavedPort()) {
  (async () => {
    try {
      if (!(await gps.isSerialGpsActive())) await gps.connectSerialGps(gps.getSavedPort(), gps.getSavedBaud());
    } catch (err) {
      console.error('Boot GPS auto-connect failed:', err);
    }
    await refreshGpsPill();
  })();
}

// ---- drawing ----------------------------------------------------------------------------------

function setColumns(count) {
  grid.style.gridTemplateColumns = `repeat(${gridColumns(count)}, minmax(0, 1fr))`;
}

function showMessage(text, { retry = false } = {}) {
  closePinPad();
  const box = document.createElement('div');
  box.className = 'grid-message';
  const line = document.createElement('p');
  line.textContent = text;
  box.appendChild(line);
  if (retry) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'retry-button';
    button.textContent = 'Retry';
    button.addEventListener('click', () => void loadData());
    box.appendChild(button);
  }
  setColumns(1);
  grid.replaceChildren(box);
}

function makeCard({ letter, label, name, sub, onPick, disabled = false }) {
  const card = document.createElement('div');
  card.className = 'card';
  const pick = document.createElement('button');
  pick.type = 'button';
  pick.className = 'card-pick';
  pick.textContent = letter;
  pick.setAttribute('aria-label', label);
  pick.disabled = disabled;
  pick.addEventListener('click', onPick);
  const title = document.createElement('div');
  title.className = 'card-name';
  title.textContent = name;
  const line = document.createElement('div');
  line.className = 'card-sub';
  line.textContent = sub ?? '';
  card.append(pick, title, line);
  return card;
}

function showCards(cards, emptyText) {
  closePinPad();
  if (cards.length === 0) {
    showMessage(emptyText);
    return;
  }
  setColumns(cards.length);
  grid.replaceChildren(...cards);
  if (!firstCardsMarked) {
    // Read by the start-up measurement in bench/.
    firstCardsMarked = true;
    performance.mark('launcher-first-cards', { detail: { source: state.source } });
  }
}

function drawDriverStep() {
  heading.textContent = 'Who is driving today?';
  const cards = state.data.drivers.map((driver) => {
    const card = makeCard({
      letter: initialLetter(driver.name),
      label: `Select ${driver.name ?? ''}`,
      name: driver.name ?? '',
      sub: driver.phone || '',
      onPick: () => pickDriver(driver, card),
    });
    card.dataset.driverId = String(driver.id);
    return card;
  });
  showCards(cards, 'No drivers set up yet. Add drivers in Admin.');
}

function drawTruckStep() {
  heading.textContent = `${state.driver.name ?? ''}, which truck?`;
  const cards = trucksForDriver(state.data, state.driver.id).map((truck) =>
    makeCard({
      letter: initialLetter(truck.name),
      label: `Select ${truck.name ?? ''}`,
      name: truck.name ?? '',
      sub: truck.identifier || '',
      onPick: () => pickTruck(truck),
    }),
  );
  showCards(cards, 'No trucks assigned to this driver. Update in Admin.');
}

function drawRouteStep() {
  heading.textContent = `${state.driver.name ?? ''}'s routes`;
  const cards = routeCardsForDriver(state.data, state.driver.id).map((route) => {
    const card = makeCard({
      letter: String(route.position ?? ''),
      label: `Open route ${route.routeNumber}`,
      name: route.caption,
      sub: route.detail,
      disabled: !route.available || state.launching,
      onPick: () => void openRoute(route),
    });
    card.classList.toggle('unavailable', !route.available);
    card.dataset.routeNumber = String(route.routeNumber);
    return card;
  });
  showCards(cards, 'No routes assigned to this driver. Update in Admin.');
}

function drawStep() {
  if (state.step !== 'route' && state.capture) setCapture(false);
  backButton.hidden = state.step === 'driver';
  captureRow.hidden = state.step !== 'route';
  showGpsButtonIfHost();
  if (!state.data) return;
  if (state.step === 'driver') drawDriverStep();
  else if (state.step === 'truck') drawTruckStep();
  else drawRouteStep();
}

function setCapture(on) {
  state.capture = on;
  captureToggle.checked = on;
  captureRow.classList.toggle('on', on);
}
captureToggle.addEventListener('change', () => setCapture(captureToggle.checked));

// ---- picking ----------------------------------------------------------------------------------

function closePinPad() {
  state.pin?.pad.close();
  state.pin = null;
}

function pickDriver(driver, card) {
  if (!driver.pin) {
    closePinPad();
    state.driver = driver;
    state.step = 'truck';
    drawStep();
    return;
  }
  if (state.pin && String(state.pin.driverId) === String(driver.id)) return;
  closePinPad();
  // A verifier this page cannot read still asks for a PIN (and never matches): no way round it.
  const length = credentialPinLength(driver.pin) ?? 4;
  const pad = createPinPad({
    driverName: driver.name ?? '',
    length,
    verify: (digits) => matchesCredentialVerifier(digits, driver.pin),
    onMatch: () => {
      closePinPad();
      // A refresh that landed while the pad was open brought this driver's fresh row.
      state.driver = refreshSelection(driver, state.data.drivers);
      state.step = 'truck';
      drawStep();
    },
  });
  state.pin = { driverId: driver.id, pad };
  card.appendChild(pad.element);
}

document.addEventListener('keydown', (event) => {
  if (!state.pin) return;
  if (state.pin.pad.handleKey(event)) event.preventDefault();
});

function pickTruck(truck) {
  state.truck = truck;
  state.step = 'route';
  void applyTruckGps(truck);
  drawStep();
}

async function openRoute(route) {
  if (state.launching || !route.available) return;
  state.launching = true;
  for (const button of grid.querySelectorAll('button')) button.disabled = true;
  const { driver, truck, capture } = state;
  // A capture run is not a trip: the driver app records it as its own kind of session.
  if (!capture) {
    try {
      const supabase = await clientReady;
      const { error } = await withTimeout(
        Promise.resolve(
          supabase.from('map_trip_log').insert({
            driver_id: driver.id,
            truck_id: truck.id,
            route_number: Number.parseInt(String(route.routeNumber), 10),
          }),
        ),
        TRIP_LOG_WAIT_MS,
      );
      if (error) throw error;
    } catch (err) {
      console.error('Trip log failed:', err);
    }
  }
  location.assign(buildDriverRouteUrl({ routeNumber: route.routeNumber, driverId: driver.id, truckId: truck.id, capture }));
}

backButton.addEventListener('click', () => {
  if (state.step === 'truck') {
    state.driver = null;
    state.step = 'driver';
  } else if (state.step === 'route') {
    state.truck = null;
    state.step = 'truck';
  }
  drawStep();
});

// ---- data -------------------------------------------------------------------------------------

function resumeFromUrl() {
  const pair = resumeSelection(state.data, new URLSearchParams(location.search));
  if (!pair) return;
  closePinPad();
  state.driver = pair.driver;
  state.truck = pair.truck;
  state.step = 'route';
  void applyTruckGps(pair.truck);
  history.replaceState(history.state, '', addressWithoutResume(location.href));
}

function showBadge(savedAt) {
  badge.textContent = offlineBadgeText(savedAt);
  badge.hidden = false;
}

async function loadData() {
  if (state.loading) return;
  state.loading = true;
  try {
    showMessage('Loading...');
    const cache = await readLauncherCache(session.teamId, hostCache);
    if (cache) {
      state.data = cache;
      state.source = 'cache';
      showBadge(cache.savedAt);
      resumeFromUrl();
      drawStep();
    }
    let fresh;
    try {
      fresh = await readLauncherData(await clientReady);
    } catch (err) {
      console.error('Launcher online load failed:', err);
      if (!cache) showMessage(offlineMessage(navigator.onLine), { retry: true });
      return;
    }
    state.data = fresh;
    state.source = 'server';
    void writeLauncherCache(fresh, session.teamId, hostCache);
    badge.hidden = true;
    badge.textContent = '';
    state.driver = refreshSelection(state.driver, fresh.drivers);
    state.truck = refreshSelection(state.truck, fresh.trucks);
    // Never pull a half-typed PIN or a truck list from under the driver.
    if (!cache || mayRedrawUnderDriver({ step: state.step, pinOpen: Boolean(state.pin) })) {
      resumeFromUrl();
      drawStep();
    }
  } finally {
    state.loading = false;
  }
}

// 6. The data, then a second look for a host bridge that became ready after this module ran.
const hostAtStart = gps.isDesktopHost();
showGpsButtonIfHost();
await loadData();
if (!hostAtStart) {
  setTimeout(() => {
    showGpsButtonIfHost();
    if (gps.isDesktopHost()) void refreshGpsPill();
  }, HOST_RECHECK_MS);
}
