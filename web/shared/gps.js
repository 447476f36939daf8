// The serial GPS receiver as the pages see it: the device's saved port and baud rate, the desktop
// host's serial commands (list, connect, disconnect, active), and a port picker. Used by the
// launcher, the driver app and the admin console.
//
// Outside the desktop host every call gives a neutral answer (an empty list, false, nothing) and
// raises no error, except connectSerialGps and connectGpsInteractive, which fail with
// DESKTOP_ONLY_MESSAGE. Failures are plain texts, as the host bridge gives them: a host failure
// ("Already connected", "Failed to open <port>: <reason>") reaches the caller unchanged.
//
// Positions and the end of a session arrive as host events ("serial-gps-position" with
// {lat, lon, speed_mps, heading, accuracy, altitude, sats, hdop, fix_quality},
// "serial-gps-disconnected"); subscribe with listen() of ./host.js.

import { invoke, isDesktopHost } from './host.js';

export { isDesktopHost };

export const GPS_PORT_KEY = 'tovrik_gps_port';
export const GPS_BAUD_KEY = 'tovrik_gps_baud';
export const DEFAULT_GPS_BAUD = 9600;

export const DESKTOP_ONLY_MESSAGE = 'Serial GPS requires the desktop app.';
export const NO_PORTS_MESSAGE = 'No serial ports detected. Plug in the GPS and try again.';
export const PICKER_TITLE = 'Choose GPS port';
export const PICKER_HELP_BEFORE = 'Select the serial port your GPS is plugged into. The Panasonic Toughbook usually exposes the GPS as ';
export const PICKER_HELP_CODE = 'COM3';
export const PICKER_HELP_AFTER = ' or higher.';
export const PICKER_NO_PORTS = 'No serial ports detected.';

// --- saved port and baud rate (local storage) ---

function readItem(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeItem(key, value) {
  try {
    if (value === null) globalThis.localStorage?.removeItem(key);
    else globalThis.localStorage?.setItem(key, value);
  } catch {
    // storage unavailable (private mode, quota): nothing is saved
  }
}

// A stored baud text as a number: finite and above 0, else the default.
export function baudFromText(text) {
  if (text === null || text === undefined) return DEFAULT_GPS_BAUD;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_GPS_BAUD;
}

export function getSavedBaud() {
  return baudFromText(readItem(GPS_BAUD_KEY));
}

// Stores the rounded rate when it is a finite number above 0; anything else removes the key.
export function setSavedBaud(baud) {
  const n = baud === null || baud === undefined || baud === '' ? NaN : Number(baud);
  writeItem(GPS_BAUD_KEY, Number.isFinite(n) && n > 0 ? String(Math.round(n)) : null);
}

export function getSavedPort() {
  const port = readItem(GPS_PORT_KEY);
  return port ? port : null;
}

// Stores a non-empty name; anything else removes the key.
export function setSavedPort(name) {
  writeItem(GPS_PORT_KEY, typeof name === 'string' && name !== '' ? name : null);
}

// --- the host's serial commands ---

// [{name, port_type}] from the host; an empty list outside the host or when the call fails.
export async function listSerialPorts() {
  if (!isDesktopHost()) return [];
  try {
    const ports = await invoke('list_serial_ports');
    return Array.isArray(ports) ? ports : [];
  } catch {
    return [];
  }
}

export async function isSerialGpsActive() {
  if (!isDesktopHost()) return false;
  try {
    return (await invoke('is_serial_gps_active')) === true;
  } catch {
    return false;
  }
}

// The baud rate a connect uses: the given one when it is a number above 0, else the default.
export function connectBaud(baudRate) {
  return typeof baudRate === 'number' && baudRate > 0 ? baudRate : DEFAULT_GPS_BAUD;
}

// Opens the port in the host and starts its reader; on success the port and rate are saved.
export async function connectSerialGps(portName, baudRate) {
  if (!isDesktopHost()) throw DESKTOP_ONLY_MESSAGE;
  const baud = connectBaud(baudRate);
  await invoke('connect_serial_gps', { portName, baudRate: baud });
  setSavedPort(portName);
  setSavedBaud(baud);
}

export async function disconnectSerialGps() {
  if (!isDesktopHost()) return;
  try {
    await invoke('disconnect_serial_gps');
  } catch {
    // the host ends the session anyway; nothing to tell
  }
}

// --- choosing a port ---

// Listed ports as {name, port_type}; plain names are accepted too, entries without a name dropped.
export function normalizePorts(ports) {
  if (!Array.isArray(ports)) return [];
  const out = [];
  for (const p of ports) {
    const name = typeof p === 'string' ? p : p?.name;
    if (typeof name !== 'string' || name === '') continue;
    const type = typeof p === 'object' && typeof p.port_type === 'string' ? p.port_type : '';
    out.push({ name, port_type: type });
  }
  return out;
}

// The port to take without asking: the saved one when it is listed, else the only one, else null.
export function portWithoutAsking(ports, savedPort) {
  const list = normalizePorts(ports);
  if (savedPort && list.some((p) => p.name === savedPort)) return savedPort;
  return list.length === 1 ? list[0].name : null;
}

// The second line of a port's button in the picker.
export function portDetailText(port, savedPort) {
  const type = port.port_type ? port.port_type : 'Serial';
  return savedPort && port.name === savedPort ? `${type} · last used` : type;
}

// Resolves with a port name or null. No ports: null; one port: its name, nothing shown;
// otherwise the port picker. `ports` absent: the host's list. `savedPort` absent: the saved one.
export async function pickSerialPort({ ports, savedPort, title } = {}) {
  const list = normalizePorts(Array.isArray(ports) ? ports : await listSerialPorts());
  if (list.length === 0) return null;
  if (list.length === 1) return list[0].name;
  if (typeof document === 'undefined') return null;
  return showPortPicker({
    ports: list,
    savedPort: savedPort === undefined ? getSavedPort() : savedPort,
    title: title || PICKER_TITLE,
  });
}

// Lists the ports, takes the saved or the only one or asks, and connects at the default rate.
// Resolves with the port name, or null when the picker was cancelled.
export async function connectGpsInteractive({ title } = {}) {
  if (!isDesktopHost()) throw DESKTOP_ONLY_MESSAGE;
  const ports = normalizePorts(await listSerialPorts());
  if (ports.length === 0) throw NO_PORTS_MESSAGE;
  const savedPort = getSavedPort();
  let name = portWithoutAsking(ports, savedPort);
  if (name === null) {
    name = await pickSerialPort({ ports, savedPort, title });
    if (name === null) return null;
  }
  await connectSerialGps(name, DEFAULT_GPS_BAUD);
  return name;
}

// --- the port picker (modal) ---

const STYLE_ID = 'tovrik-gps-picker-style';
const STYLES = `
.tovrik-gps-picker { position: fixed; inset: 0; z-index: 10000; display: flex; align-items: center;
  justify-content: center; padding: 16px; background: rgba(15, 23, 42, 0.55); font-family: system-ui, sans-serif; }
.tovrik-gps-picker__card { width: min(440px, 100%); max-height: calc(100vh - 32px); overflow: auto; box-sizing: border-box;
  padding: 18px 20px; border-radius: 12px; background: var(--surface, #fff); color: var(--text, #0f172a);
  border: 1px solid var(--border, #d5dae1); box-shadow: 0 20px 50px rgba(0, 0, 0, 0.35); }
.tovrik-gps-picker__head { display: flex; align-items: center; justify-content: space-between; gap: 12px; }
.tovrik-gps-picker__title { margin: 0; font-size: 19px; }
.tovrik-gps-picker__close { border: 0; background: transparent; color: inherit; font-size: 26px; line-height: 1;
  width: 40px; height: 40px; border-radius: 8px; cursor: pointer; }
.tovrik-gps-picker__help { margin: 10px 0 14px; color: var(--muted, #5b6472); font-size: 14px; line-height: 1.4; }
.tovrik-gps-picker__help code { font-size: 13px; padding: 1px 4px; border-radius: 4px; background: var(--badge, #e2e8f0); }
.tovrik-gps-picker__list { display: flex; flex-direction: column; gap: 8px; }
.tovrik-gps-picker__port { display: flex; flex-direction: column; align-items: flex-start; gap: 2px; width: 100%;
  min-height: 52px; padding: 10px 14px; text-align: left; cursor: pointer; border-radius: 10px; font: inherit;
  border: 1px solid var(--border, #d5dae1); background: var(--bg, #f4f6f8); color: inherit; }
.tovrik-gps-picker__port.is-saved { border: 2px solid var(--accent, #15803d); }
.tovrik-gps-picker__name { font-weight: 600; font-size: 16px; }
.tovrik-gps-picker__type { font-size: 13px; color: var(--muted, #5b6472); }
.tovrik-gps-picker__empty { margin: 6px 0; color: var(--muted, #5b6472); }
.tovrik-gps-picker__actions { display: flex; justify-content: flex-end; gap: 10px; margin-top: 16px; }
.tovrik-gps-picker__actions button { min-height: 40px; padding: 0 16px; border-radius: 8px; font: inherit; cursor: pointer;
  border: 1px solid var(--border, #d5dae1); background: var(--surface, #fff); color: inherit; }
.tovrik-gps-picker button:focus-visible { outline: 3px solid var(--focus, #2563eb); outline-offset: 2px; }
`;

function injectStyles() {
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = STYLE_ID;
  style.textContent = STYLES;
  (document.head ?? document.documentElement).appendChild(style);
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

let pickerCount = 0;

// Shows the picker and resolves with the chosen name, or null for ×, Cancel, Escape or a click
// on the backdrop. Rescan lists the host's ports again and redraws the list in place.
export function showPortPicker({ ports, savedPort = null, title = PICKER_TITLE } = {}) {
  injectStyles();
  const titleId = `tovrik-gps-picker-title-${++pickerCount}`;
  const overlay = element('div', 'tovrik-gps-picker');
  const card = element('div', 'tovrik-gps-picker__card');
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-modal', 'true');
  card.setAttribute('aria-labelledby', titleId);

  const head = element('div', 'tovrik-gps-picker__head');
  const heading = element('h2', 'tovrik-gps-picker__title', title);
  heading.id = titleId;
  const close = element('button', 'tovrik-gps-picker__close', '×');
  close.type = 'button';
  close.setAttribute('aria-label', 'Close');
  head.append(heading, close);

  const help = element('p', 'tovrik-gps-picker__help');
  help.append(PICKER_HELP_BEFORE, element('code', '', PICKER_HELP_CODE), PICKER_HELP_AFTER);

  const list = element('div', 'tovrik-gps-picker__list');
  const actions = element('div', 'tovrik-gps-picker__actions');
  const cancel = element('button', 'tovrik-gps-picker__cancel', 'Cancel');
  cancel.type = 'button';
  const rescan = element('button', 'tovrik-gps-picker__rescan', 'Rescan');
  rescan.type = 'button';
  actions.append(cancel, rescan);

  card.append(head, help, list, actions);
  overlay.append(card);

  return new Promise((resolve) => {
    let done = false;
    const previousFocus = document.activeElement;
    const finish = (value) => {
      if (done) return;
      done = true;
      document.removeEventListener('keydown', onKey, true);
      overlay.remove();
      if (previousFocus && typeof previousFocus.focus === 'function') previousFocus.focus();
      resolve(value);
    };
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        finish(null);
      }
    };

    const draw = (entries) => {
      list.replaceChildren();
      if (entries.length === 0) {
        list.append(element('p', 'tovrik-gps-picker__empty', PICKER_NO_PORTS));
        return;
      }
      for (const port of entries) {
        const button = element('button', 'tovrik-gps-picker__port');
        button.type = 'button';
        button.dataset.port = port.name;
        if (savedPort && port.name === savedPort) button.classList.add('is-saved');
        button.append(
          element('span', 'tovrik-gps-picker__name', port.name),
          element('span', 'tovrik-gps-picker__type', portDetailText(port, savedPort)),
        );
        button.addEventListener('click', () => finish(port.name));
        list.append(button);
      }
    };

    close.addEventListener('click', () => finish(null));
    cancel.addEventListener('click', () => finish(null));
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) finish(null);
    });
    rescan.addEventListener('click', async () => {
      rescan.disabled = true;
      try {
        const fresh = normalizePorts(await listSerialPorts());
        if (!done) draw(fresh);
      } finally {
        rescan.disabled = false;
      }
    });
    document.addEventListener('keydown', onKey, true);

    draw(normalizePorts(ports));
    document.body.append(overlay);
    (list.querySelector('.is-saved') ?? list.querySelector('button') ?? cancel).focus();
  });
}
