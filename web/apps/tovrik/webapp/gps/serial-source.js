// _serialGps: a serial receiver as the position source, through the desktop host's reader or,
// in a browser that has it, Web Serial with the page parsing NMEA itself.

import * as gps from '../../../../shared/gps.js';
import { listen } from '../../../../shared/host.js';
import { parseNmeaLine, serialFixPosition, splitSerialBuffer } from '../../../../shared/nmea-lines.js';
import { emit } from '../page/state.js';
import { handleGpsPosition } from './position-intake.js';
import { startGpsTracking, stopGpsTracking } from './geolocation.js';
import { gpsDiag } from './diagnostics.js';

const WEB_SERIAL_BAUD = 9600;

export const serialGps = {
  port: null,
  reader: null,
  active: false,
  buf: '',
  sats: null,
  hdop: null,
  fixQuality: null,
  altitude: null,
  nmeaCount: 0,
  nmeaRateTs: Date.now(),
  nmeaRate: '0.0',
  unlistenPos: null,
  unlistenDisc: null,
};

export const hasWebSerial = () => Boolean(globalThis.navigator?.serial);

// _updateSerialUI
export function updateSerialUI() {
  const port = gps.getSavedPort();
  if (serialGps.active) gpsDiag.setSerialStatus(port ? `Connected on ${port}` : 'Connected', 'ok');
  else if (gpsDiag.serialStatusClass === 'ok') gpsDiag.setSerialStatus('Disconnected', '');
  emit('serial-changed');
}

function endSubscriptions() {
  serialGps.unlistenPos?.();
  serialGps.unlistenDisc?.();
  serialGps.unlistenPos = null;
  serialGps.unlistenDisc = null;
}

function onHostPosition({ payload: p }) {
  if (!p) return;
  if (p.sats !== null && p.sats !== undefined) serialGps.sats = p.sats;
  if (p.hdop !== null && p.hdop !== undefined) serialGps.hdop = p.hdop;
  if (p.fix_quality !== null && p.fix_quality !== undefined) serialGps.fixQuality = p.fix_quality;
  if (p.altitude !== null && p.altitude !== undefined) serialGps.altitude = p.altitude;
  serialGps.nmeaCount += 1;
  handleGpsPosition({
    coords: { latitude: p.lat, longitude: p.lon, speed: p.speed_mps, heading: p.heading, accuracy: p.accuracy, altitude: p.altitude },
    timestamp: Date.now(),
  });
}

function onHostDisconnected() {
  serialGps.active = false;
  updateSerialUI();
  startGpsTracking();
}

// _hostSerialConnect
async function hostSerialConnect() {
  const port = gps.getSavedPort();
  if (!port) {
    gpsDiag.setSerialStatus('No port configured (set in Admin → Trucks)', 'bad');
    emit('serial-changed');
    return;
  }
  const baud = gps.getSavedBaud();
  gpsDiag.setSerialStatus(`Connecting ${port}…`, '');
  emit('serial-changed');
  // A session that is already reading (the launcher opened it) proves the port is there, even
  // when the listing does not show it (a pseudo-terminal, an adapter the listing misses).
  const alreadyReading = await gps.isSerialGpsActive();
  const ports = alreadyReading ? [] : gps.normalizePorts(await gps.listSerialPorts());
  if (ports.length > 0 && !ports.some((p) => p.name === port)) {
    gpsDiag.setSerialStatus(`${port} not detected (admin-configured)`, 'bad');
    emit('serial-changed');
    return;
  }
  try {
    endSubscriptions();
    serialGps.unlistenPos = await listen('serial-gps-position', onHostPosition);
    serialGps.unlistenDisc = await listen('serial-gps-disconnected', onHostDisconnected);
    // The launcher has usually connected the truck's receiver already.
    if (!(await gps.isSerialGpsActive())) await gps.connectSerialGps(port, baud);
    serialGps.active = true;
    updateSerialUI();
    console.log('[GPS] Serial connected on', port, baud);
    gpsDiag.setSerialStatus(`Connected on ${port} @ ${baud}`, 'ok');
    stopGpsTracking();
    emit('serial-changed');
  } catch (err) {
    console.warn('[GPS] Serial connect failed:', err);
    gpsDiag.setSerialStatus(String(err?.message ?? err), 'bad');
    emit('serial-changed');
  }
}

async function hostSerialDisconnect() {
  await gps.disconnectSerialGps();
  serialGps.active = false;
  endSubscriptions();
  updateSerialUI();
  startGpsTracking();
}

// _parseNMEA: the Web Serial path's own reading of each line.
function parseNmea(line) {
  const parsed = parseNmeaLine(line);
  if (!parsed) return;
  if (parsed.type === 'GGA') {
    serialGps.fixQuality = parsed.fixQuality;
    serialGps.sats = parsed.sats;
    serialGps.hdop = parsed.hdop;
    serialGps.altitude = parsed.altitude;
    return;
  }
  handleGpsPosition(serialFixPosition(parsed, { hdop: serialGps.hdop, altitude: serialGps.altitude }));
}

async function webSerialReadLoop() {
  const decoder = new TextDecoderStream();
  const piped = serialGps.port.readable.pipeTo(decoder.writable).catch(() => {});
  serialGps.reader = decoder.readable.getReader();
  try {
    while (serialGps.active) {
      const { value, done } = await serialGps.reader.read();
      if (done) break;
      serialGps.buf += value;
      const { lines, rest } = splitSerialBuffer(serialGps.buf);
      serialGps.buf = rest;
      for (const line of lines) {
        serialGps.nmeaCount += 1;
        parseNmea(line);
      }
    }
  } catch (err) {
    if (serialGps.active) {
      console.warn('Serial GPS read error:', err);
      gpsDiag.setSerialStatus(`Error: ${err?.message ?? err}`, 'bad');
      emit('serial-changed');
    }
  } finally {
    try { serialGps.reader.releaseLock(); } catch { /* already released */ }
    await piped;
  }
}

async function webSerialConnect() {
  try {
    const port = await navigator.serial.requestPort();
    await port.open({ baudRate: WEB_SERIAL_BAUD });
    Object.assign(serialGps, { port, active: true, buf: '', nmeaCount: 0, nmeaRateTs: Date.now() });
    updateSerialUI();
    stopGpsTracking();
    webSerialReadLoop();
  } catch (err) {
    console.warn('Serial GPS connect failed:', err);
    gpsDiag.setSerialStatus(err?.message || 'Failed', 'bad');
    emit('serial-changed');
  }
}

async function webSerialDisconnect() {
  serialGps.active = false;
  try { await serialGps.reader?.cancel(); } catch { /* gone */ }
  try { await serialGps.port?.close(); } catch { /* gone */ }
  serialGps.port = null;
  serialGps.reader = null;
  updateSerialUI();
  startGpsTracking();
}

// _serialGpsConnect / _serialGpsDisconnect: the host when there is one, else Web Serial.
export function serialGpsConnect() {
  if (gps.isDesktopHost()) return hostSerialConnect();
  if (hasWebSerial()) return webSerialConnect();
  return Promise.resolve();
}

export function serialGpsDisconnect() {
  return gps.isDesktopHost() ? hostSerialDisconnect() : webSerialDisconnect();
}

// _tryAutoConnectSerialGps: only in the host, with a saved port; a browser never asks by itself.
export function tryAutoConnectSerialGps() {
  if (!gps.isDesktopHost() || !gps.getSavedPort() || serialGps.active) return Promise.resolve();
  return hostSerialConnect();
}
