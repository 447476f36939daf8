// The weekdays a route's name implies: "Tues / Thurs pickup" runs Tue and Thu.

import { normalizeWeekdays } from './scheduling.js';

const PATTERNS = [
  ['Mon', /monday(s)?\b|\bmon\b/],
  ['Tue', /tuesday(s)?\b|\btues?\b/],
  ['Wed', /wednesday(s)?\b|\bwed\b/],
  ['Thu', /thursday(s)?\b|\bthurs?\b/],
  ['Fri', /friday(s)?\b|\bfri\b/],
  ['Sat', /saturday(s)?\b|\bsat\b/],
  ['Sun', /sunday(s)?\b|\bsun\b/],
];

export function inferWeekdaysFromRouteName(name) {
  const text = String(name ?? '').toLowerCase();
  return normalizeWeekdays(PATTERNS.filter(([, pattern]) => pattern.test(text)).map(([code]) => code));
}
