// The CSV of one run and the name both exports are saved under. Pure.

import { reportFigures } from './reporting.js';

export const EXPORT_METERS_PER_MILE = 1609.344;

export function csvField(value) {
  const text = value === null || value === undefined ? '' : String(value);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const csvLine = (fields) => fields.map(csvField).join(',');

// "trip-2026-12-15-north-truck-rt3" (extension added by the caller).
export function tripFileBase(report) {
  const s = report?.session ?? {};
  const day = String(s.started_at ?? '').slice(0, 10) || 'run';
  const truck = String(report?.truckName ?? '').toLowerCase().replace(/[^a-z0-9]+/g, '-') || 'truck';
  const route = s.route_number === null || s.route_number === undefined || s.route_number === '' ? 'x' : s.route_number;
  return `trip-${day}-${truck}-rt${route}`;
}

export function sessionCsvLines(report, { nowMs = Date.now() } = {}) {
  const s = report.session ?? {};
  const f = reportFigures(report, { nowMs, metersPerMile: EXPORT_METERS_PER_MILE });
  const summary = [
    ['Truck', report.truckName],
    ['Driver', report.driverName],
    ['Route', s.route_number ?? ''],
    ['Simulation', s.is_simulation ? 'yes' : 'no'],
    ['Status', f.status.label],
    ['Started', s.started_at ?? ''],
    ['Ended', s.ended_at ?? ''],
    ['Duration (min)', f.durationMin ?? ''],
    ['Mileage (mi)', f.miles.toFixed(2)],
    ['GPS fixes', f.gpsFixes],
    ['Stops serviced', f.stopsServiced],
    ['Stops planned', f.stopsPlanned ?? ''],
    ['Stops skipped', f.stopsSkipped],
    ['Extra gallons', f.extraGallons],
    ['Nothing out', f.nothingOut],
  ];
  const header = ['Stop', 'Time', 'Customer', 'Address', 'Outcome', 'Extra cans', 'Extra gallons', 'Stop notes', 'Driver note'];
  const rows = (report.stops ?? []).map((stop) => [
    stop.stopLabel,
    stop.recordedAt,
    stop.customerName,
    stop.address,
    stop.outcome === 'nothing_out' ? 'Nothing out' : 'Collected',
    stop.extraCans,
    stop.extraGallons,
    stop.waypointNotes,
    stop.note,
  ]);
  return [...summary.map(csvLine), '', csvLine(header), ...rows.map(csvLine)];
}

export function sessionCsvText(report, options) {
  return sessionCsvLines(report, options).map((line) => `${line}\n`).join('');
}
