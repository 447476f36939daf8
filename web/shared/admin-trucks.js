// Trucks as the admin console shows and saves them. Pure.

import { truckCamColumnsFromConfig } from './truck-cam-config.js';

export const DEFAULT_TRUCK_BAUD = 9600;
export const TRUCK_MESSAGES = { nameRequired: 'Truck name is required.' };

const trimmed = (value) => String(value ?? '').trim();
const sameId = (a, b) => String(a) === String(b);

// "(2019 Mack LR)" after the name, when any of the three is known.
export function truckDetail(truck) {
  const parts = [trimmed(truck.year), trimmed(truck.make), trimmed(truck.model)].filter(Boolean);
  return parts.length ? `(${parts.join(' ')})` : '';
}

export function truckDriversSubtitle(truckId, { driverTrucks = [], drivers = [] } = {}) {
  const linked = new Set(driverTrucks.filter((l) => sameId(l.truck_id, truckId)).map((l) => String(l.driver_id)));
  const names = drivers.filter((d) => linked.has(String(d.id))).map((d) => d.name ?? '');
  return names.length ? `Drivers: ${names.join(', ')}` : 'No drivers assigned';
}

// A positive number, rounded; anything else (empty, zero, negative, text) is the default.
export function parseGpsBaud(text) {
  const value = Number(trimmed(text));
  if (trimmed(text) === '' || !Number.isFinite(value) || value <= 0) return DEFAULT_TRUCK_BAUD;
  const rounded = Math.round(value);
  return rounded > 0 ? rounded : DEFAULT_TRUCK_BAUD;
}

export function baudFieldValue(truck) {
  const baud = Number(truck?.gps_baud);
  return Number.isFinite(baud) && baud > 0 ? String(baud) : String(DEFAULT_TRUCK_BAUD);
}

export function validateTruckForm(form) {
  return trimmed(form.name) ? null : TRUCK_MESSAGES.nameRequired;
}

export function truckRowFromForm(form) {
  return {
    name: trimmed(form.name),
    vin: trimmed(form.vin),
    nysdot: trimmed(form.nysdot),
    make: trimmed(form.make),
    model: trimmed(form.model),
    year: trimmed(form.year),
    notes: trimmed(form.notes),
    gps_port: trimmed(form.gpsPort),
    gps_baud: parseGpsBaud(form.gpsBaud),
    ...truckCamColumnsFromConfig({
      provider: form.camProvider,
      leftDeviceId: form.camLeftDeviceId,
      rightDeviceId: form.camRightDeviceId,
    }),
    active: true,
  };
}
