// Texts of the directions bar and the route info line: the manoeuvre icon and sentence, distances
// in feet and miles, and times to go. Plain values in, plain text out.

export const METRES_PER_MILE = 1609.34;
const FEET_PER_METRE = 3.28084;
const FEET_BELOW_M = 160;

function turnLike(mod, name) {
  if (mod.includes('sharp left')) return ['↰', `Sharp left onto ${name}`];
  if (mod.includes('sharp right')) return ['↱', `Sharp right onto ${name}`];
  if (mod.includes('slight left')) return ['↖', `Slight left onto ${name}`];
  if (mod.includes('slight right')) return ['↗', `Slight right onto ${name}`];
  if (mod.includes('left')) return ['↰', `Turn left onto ${name}`];
  if (mod.includes('right')) return ['↱', `Turn right onto ${name}`];
  if (mod.includes('uturn')) return ['↩', `U-turn onto ${name}`];
  return ['→', `Turn onto ${name}`];
}

// Icon and sentence for one manoeuvre. `roadName` is the road the manoeuvre leads onto,
// `currentRoad` the one the vehicle is on now.
export function formatManeuver(type, modifier, roadName, currentRoad) {
  const mod = String(modifier ?? '');
  const given = String(roadName ?? '');
  const name = given || 'the road';
  let pair;
  switch (String(type ?? '')) {
    case 'arrive':
      pair = ['📍', `Arrive at ${name}`];
      break;
    case 'depart':
      pair = ['🚀', `Head on ${name}`];
      break;
    case 'turn':
    case 'end of road':
      pair = turnLike(mod, name);
      break;
    case 'merge':
      pair = ['⇄', `Merge onto ${name}`];
      break;
    case 'on ramp':
    case 'off ramp':
    case 'ramp':
      pair = mod.includes('left') ? ['↰', `Take ramp left onto ${name}`] : ['↗', `Take ramp onto ${name}`];
      break;
    case 'fork': {
      const dir = mod.includes('left') ? 'left' : mod.includes('right') ? 'right' : '';
      pair = ['⇉', dir ? `Fork ${dir} onto ${name}` : `Fork onto ${name}`];
      break;
    }
    case 'roundabout':
    case 'rotary':
      pair = ['↻', `Roundabout onto ${name}`];
      break;
    case 'continue':
    case 'new name':
      pair = given && given !== String(currentRoad ?? '')
        ? ['↑', `Continue onto ${name}`]
        : ['↑', `Continue on ${name}`];
      break;
    case 'notification':
      pair = ['ℹ️', name];
      break;
    default:
      if (mod.includes('left')) pair = ['↰', `Left onto ${name}`];
      else if (mod.includes('right')) pair = ['↱', `Right onto ${name}`];
      else pair = ['→', name];
  }
  return { icon: pair[0], text: pair[1] };
}

// Feet below 160 m (and below a tenth of a mile), miles with one decimal below 10, whole miles above.
export function formatDistance(metres) {
  const m = Number(metres);
  if (!Number.isFinite(m)) return '--';
  const feet = () => `${Math.round(Math.max(0, m) * FEET_PER_METRE)} ft`;
  if (m < FEET_BELOW_M) return feet();
  const miles = m / METRES_PER_MILE;
  if (miles < 0.1) return feet();
  if (miles < 10) return `${miles.toFixed(1)} mi`;
  return `${Math.round(miles)} mi`;
}

// "{m}m" below an hour, else "{h}h {m}m"; empty for a value that is not a time.
export function formatEta(seconds) {
  const s = Number(seconds);
  if (seconds === null || seconds === undefined || !Number.isFinite(s) || s < 0) return '';
  const minutes = Math.round(Math.round(s) / 60);
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

// "{miles} mi • ~{minutes} min" for a route's distance (m) and duration (s).
export function formatRouteSummary(distance, duration) {
  const miles = (Number(distance) || 0) / METRES_PER_MILE;
  const minutes = Math.round((Number(duration) || 0) / 60);
  return `${miles.toFixed(1)} mi • ~${minutes} min`;
}

export function formatMiles(metres) {
  return ((Number(metres) || 0) / METRES_PER_MILE).toFixed(1);
}

// The "then" preview line: the sentence starts in lower case; the distance only above 10 m.
export function formatThenLine(icon, sentence, metres) {
  const text = String(sentence ?? '');
  const lowered = text ? text[0].toLowerCase() + text.slice(1) : '';
  const tail = Number(metres) > 10 ? ` in ${formatDistance(metres)}` : '';
  return `Then ${icon} ${lowered}${tail}`;
}
