// A stop's alert: what the driver must act on, shown red on arrival. One normal form everywhere.

export const ALERT_MAX_LENGTH = 240;

export function normalizeAlert(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/\s+/g, ' ').trim().slice(0, ALERT_MAX_LENGTH);
}

export function hasAlert(value) {
  return normalizeAlert(value) !== '';
}
