// A stop's alert: what the driver must act on, shown red on arrival. One normal form everywhere.

export const ALERT_MAX_LENGTH = 240;

export function normalizeAlert(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/\s+/g, ' ').trim().slice(0, ALERT_MAX_LENGTH);
}

// Either a waypoint (a database row or a driver-app record) or its alert text. Notes never count.
export function hasAlert(waypointOrText) {
  if (waypointOrText === null || waypointOrText === undefined) return false;
  const text = typeof waypointOrText === 'object' ? waypointOrText.alert : waypointOrText;
  return normalizeAlert(text) !== '';
}
