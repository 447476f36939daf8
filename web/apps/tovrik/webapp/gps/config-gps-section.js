// The CONFIG sheet's "GPS / Serial" section with its live diagnostics.

import * as gps from '../../../../shared/gps.js';
import { escapeHtml } from '../../../../shared/html.js';
import { mph } from '../../../../shared/driven-map-view.js';
import { GPS_ACCURACY_THRESHOLD } from '../../../../shared/gps-recording.js';
import { el, on } from '../page/state.js';
import { isConfigSheetOpen } from '../ui/config-sheet.js';
import { gpsDiag } from './diagnostics.js';
import { hasWebSerial, serialGps, serialGpsConnect, serialGpsDisconnect } from './serial-source.js';

const RATE_TICK_MS = 500;
const RATE_WINDOW_MS = 2000;
const FIX_NAMES = { 0: 'None', 1: 'GPS', 2: 'DGPS', 4: 'RTK Fix', 5: 'RTK Float' };
const ROWS = [
  ['acc', 'Accuracy'], ['age', 'Fix age'], ['thr', 'Threshold'], ['ok', 'Accepted'], ['skip', 'Skipped'],
  ['err', 'Errors'], ['errmsg', 'Last err'], ['pos', 'Coords'], ['spd', 'Speed'], ['hdg', 'Heading'], ['src', 'Source'],
  null,
  ['serial', 'Serial link'], ['sats', 'Sats'], ['hdop', 'HDOP'], ['fix', 'Fix'], ['alt', 'Alt'], ['rate', 'NMEA/s'],
];

const serialAvailable = () => gps.isDesktopHost() || hasWebSerial();
const row = (key, label) => `<div class="cfg-row"><span>${label}</span><span id="cfg-gps-${key}">--</span></div>`;

function connectionText() {
  const port = gps.getSavedPort();
  if (serialGps.active) return port ? `Connected on ${port}` : 'Connected';
  if (port) return `Disconnected (configured: ${port})`;
  return serialAvailable() ? 'Not configured for this truck' : 'Not available on this device';
}

// _buildConfigGpsSectionHtml
export function buildConfigGpsSectionHtml() {
  const available = serialAvailable();
  const host = gps.isDesktopHost();
  const port = gps.getSavedPort();
  const active = serialGps.active;
  const buttons = [
    available && port && !active ? '<button type="button" class="cfg-button" data-gps="reconnect">Reconnect serial</button>' : '',
    available && active ? '<button type="button" class="cfg-button danger" data-gps="disconnect">Disconnect serial</button>' : '',
    available && host ? '<button type="button" class="cfg-button" data-gps="rescan">Rescan COM ports</button>' : '',
    available && !port && !host && !active ? '<button type="button" class="cfg-button" data-gps="connect">Connect Serial GPS</button>' : '',
  ].join('');
  const help = host && !port
    ? '<p class="cfg-help">Set the GPS COM port in Admin → Trucks for this truck. Drivers cannot pick a port on desktop.</p>' : '';
  return `<h3>GPS / Serial</h3>
    ${row('port', 'COM port')}${row('baud', 'Baud')}${row('detected', 'Detected ports')}
    <div class="cfg-row"><span>Connection</span><span id="cfg-gps-connection">${escapeHtml(connectionText())}</span></div>
    <div class="cfg-buttons">${buttons}</div>${help}
    <h3>Live diagnostics</h3>
    ${ROWS.map((r) => (r ? row(...r) : '<div class="cfg-divider"></div>')).join('')}`;
}

function setCell(key, text, kind = '') {
  const cell = el(`cfg-gps-${key}`);
  if (!cell) return;
  cell.textContent = text;
  cell.className = kind ? `gps-val-${kind}` : '';
}

const grade = (value, ok, warn) => (value === null || value === undefined ? '' : value <= ok ? 'ok' : value <= warn ? 'warn' : 'bad');

// _refreshConfigDetectedPorts
export async function refreshConfigDetectedPorts() {
  const saved = gps.getSavedPort();
  if (!gps.isDesktopHost()) {
    setCell('detected', hasWebSerial() ? 'Web Serial (browser picker on connect)' : 'Unavailable');
    return;
  }
  setCell('detected', 'Scanning…');
  try {
    const names = gps.normalizePorts(await gps.listSerialPorts()).map((p) => p.name);
    if (names.length === 0) setCell('detected', '(none detected)', saved ? 'bad' : '');
    else setCell('detected', names.join(', '), saved ? (names.includes(saved) ? 'ok' : 'bad') : '');
  } catch (err) {
    setCell('detected', `Scan failed: ${err?.message ?? err}`, 'bad');
  }
}

// _updateConfigGpsDiagnostics
export function updateConfigGpsDiagnostics() {
  if (!isConfigSheetOpen() || !el('cfg-gps-acc')) return;
  const d = gpsDiag;
  const acc = d.lastRawAcc;
  setCell('acc', acc === null ? '--' : `${acc.toFixed(1)} m`, grade(acc, 25, 50));
  const age = d.lastRawTime ? (Date.now() - d.lastRawTime) / 1000 : null;
  setCell('age', age === null ? '--' : `${age.toFixed(1)} s ago`, grade(age, 4, 10));
  const thr = acc === null ? '--' : acc <= 25 ? '≤25 m  OK' : acc <= 50 ? '≤50 m  USED' : `>${GPS_ACCURACY_THRESHOLD} m  DROPPED`;
  setCell('thr', thr, grade(acc, 25, 50));
  setCell('ok', String(d.accepted));
  setCell('skip', String(d.skipped));
  setCell('err', String(d.errors));
  if (d.lastErrCode !== null) setCell('errmsg', d.errorText(), 'bad');
  setCell('pos', d.lastRawLat === null ? '--' : `${d.lastRawLat.toFixed(5)}, ${d.lastRawLon.toFixed(5)}`);
  const spd = d.lastRawSpd;
  setCell('spd', spd === null || spd === undefined ? '--' : `${mph(spd)} mph (${spd.toFixed(1)} m/s)`);
  setCell('hdg', d.lastRawHdg === null || d.lastRawHdg === undefined ? '--' : `${Math.round(d.lastRawHdg)}°`);
  let source = '--';
  if (serialGps.active) source = 'Serial (COM)';
  else if (acc !== null) source = acc <= 10 ? 'GPS (high)' : acc <= 30 ? 'GPS (med)' : acc <= 100 ? 'Cell/WiFi?' : 'IP / poor';
  setCell('src', source);
  setCell('serial', d.serialStatus, d.serialStatusClass);
  const sats = serialGps.sats;
  setCell('sats', sats === null ? '--' : String(sats), sats === null ? '' : sats >= 6 ? 'ok' : sats >= 4 ? 'warn' : 'bad');
  setCell('hdop', serialGps.hdop === null ? '--' : serialGps.hdop.toFixed(1), grade(serialGps.hdop, 2, 5));
  const fixq = serialGps.fixQuality;
  setCell('fix', fixq === null ? '--' : FIX_NAMES[fixq] ?? `Type ${fixq}`, fixq === null ? '' : fixq === 0 ? 'bad' : 'ok');
  setCell('alt', serialGps.altitude === null ? '--' : `${Math.round(serialGps.altitude)} m`);
  setCell('rate', serialGps.active ? serialGps.nmeaRate : '--');
  setCell('connection', connectionText());
}

function drawSection() {
  const section = el('config-gps-section');
  section.innerHTML = buildConfigGpsSectionHtml();
  const act = { reconnect: serialGpsConnect, connect: serialGpsConnect, disconnect: serialGpsDisconnect, rescan: refreshConfigDetectedPorts };
  section.querySelectorAll('[data-gps]').forEach((button) => button.addEventListener('click', async () => {
    const what = button.dataset.gps;
    if ((what === 'disconnect') !== serialGps.active && what !== 'rescan') return;
    await act[what]();
    if (what !== 'rescan') drawSection();
  }));
  setCell('port', gps.getSavedPort() ?? '(not set — Admin → Trucks)');
  setCell('baud', String(gps.getSavedBaud()));
  refreshConfigDetectedPorts();
  updateConfigGpsDiagnostics();
}

let rateTimer = null;

// _wireConfigGpsSection: drawn when the sheet opens; the rate and diagnostics tick while it is.
export function wireConfigGpsSection() {
  on('config-open', () => {
    drawSection();
    clearInterval(rateTimer);
    rateTimer = setInterval(() => {
      const elapsed = Date.now() - serialGps.nmeaRateTs;
      if (elapsed >= RATE_WINDOW_MS) {
        serialGps.nmeaRate = (serialGps.nmeaCount / (elapsed / 1000)).toFixed(1);
        serialGps.nmeaCount = 0;
        serialGps.nmeaRateTs = Date.now();
      }
      updateConfigGpsDiagnostics();
    }, RATE_TICK_MS);
  });
  on('config-close', () => clearInterval(rateTimer));
  on('serial-changed', () => { if (isConfigSheetOpen()) drawSection(); });
  on('gps-error', updateConfigGpsDiagnostics);
}
