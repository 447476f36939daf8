// NMEA 0183 lines read by the page itself (Web Serial in a browser); the desktop host parses
// natively. Only RMC positions and GGA quality matter here. Pure.

export const KNOTS_TO_MPS = 0.514444;

// A line without "*" passes; otherwise the XOR between "$" and "*" must match the two hex digits.
export function nmeaChecksum(line) {
  const star = line.indexOf('*');
  if (star < 0) return true;
  let sum = 0;
  for (let i = 1; i < star; i += 1) sum ^= line.charCodeAt(i);
  const given = parseInt(line.slice(star + 1, star + 3), 16);
  return Number.isFinite(given) && given === sum;
}

// "4807.038", "N" -> 48.1173
export function nmeaToDecimal(raw, dir) {
  if (!raw || !dir) return null;
  const dot = raw.indexOf('.');
  const split = (dot < 0 ? raw.length : dot) - 2;
  const degrees = Number(raw.slice(0, split));
  const minutes = Number(raw.slice(split));
  let value = degrees + minutes / 60;
  if (dir === 'S' || dir === 'W') value = -value;
  return value;
}

const numberOr = (text, fallback) => {
  if (text === undefined || String(text).trim() === '') return fallback;
  const n = Number(text);
  return Number.isFinite(n) ? n : fallback;
};

// { type: 'RMC', lat, lon, knots, heading } | { type: 'GGA', fixQuality, sats, hdop, altitude } | null
export function parseNmeaLine(input) {
  const line = String(input ?? '').trim();
  if (!line.startsWith('$') || !nmeaChecksum(line)) return null;
  const fields = line.split('*')[0].split(',');
  const type = fields[0].slice(3);
  if (type === 'RMC') {
    if (fields[2] !== 'A') return null;
    const lat = nmeaToDecimal(fields[3], fields[4]);
    const lon = nmeaToDecimal(fields[5], fields[6]);
    if (lat === null || lon === null || !Number.isFinite(lat) || !Number.isFinite(lon)) return null;
    return { type, lat, lon, knots: numberOr(fields[7], null), heading: numberOr(fields[8], null) };
  }
  if (type === 'GGA') {
    const hdop = numberOr(fields[8], null);
    const altitude = numberOr(fields[9], null);
    return {
      type,
      fixQuality: Math.trunc(numberOr(fields[6], 0)) || 0,
      sats: Math.trunc(numberOr(fields[7], 0)) || 0,
      hdop: hdop === 0 ? null : hdop,
      altitude: altitude === 0 ? null : altitude,
    };
  }
  return null;
}

// Splits buffered serial text at line feeds, keeping the unfinished tail.
export function splitSerialBuffer(buffer) {
  const pieces = String(buffer).split('\n');
  const rest = pieces.pop();
  return { lines: pieces.map((l) => l.trim()).filter(Boolean), rest };
}

// The position handed to the one intake; accuracy is 4 x HDOP when known, else 10 m.
export function serialFixPosition({ lat, lon, knots, heading }, { hdop = null, altitude = null } = {}) {
  const speed = knots === null || !Number.isFinite(Number(knots)) ? null : Number(knots) * KNOTS_TO_MPS;
  return {
    coords: {
      latitude: lat,
      longitude: lon,
      speed,
      heading: heading ?? null,
      accuracy: hdop !== null && Number.isFinite(hdop) ? 4 * hdop : 10,
      altitude: altitude ?? null,
    },
    timestamp: Date.now(),
  };
}
