import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatManeuver, formatDistance, formatEta, formatRouteSummary, formatThenLine,
} from '../../web/shared/turn-text.js';

describe('turn texts', () => {
  test('formatManeuver: every type and modifier row, first match wins', () => {
    const cases = [
      ['arrive', 'left', 'Elm St', '', '📍', 'Arrive at Elm St'],
      ['depart', 'right', 'Elm St', '', '🚀', 'Head on Elm St'],
      ['turn', 'sharp left', 'Oak Ave', '', '↰', 'Sharp left onto Oak Ave'],
      ['turn', 'sharp right', 'Oak Ave', '', '↱', 'Sharp right onto Oak Ave'],
      ['turn', 'slight left', 'Oak Ave', '', '↖', 'Slight left onto Oak Ave'],
      ['turn', 'slight right', 'Oak Ave', '', '↗', 'Slight right onto Oak Ave'],
      ['turn', 'left', 'Oak Ave', '', '↰', 'Turn left onto Oak Ave'],
      ['turn', 'right', 'Oak Ave', '', '↱', 'Turn right onto Oak Ave'],
      ['turn', 'uturn', 'Oak Ave', '', '↩', 'U-turn onto Oak Ave'],
      ['turn', 'straight', 'Oak Ave', '', '→', 'Turn onto Oak Ave'],
      ['end of road', 'left', 'Main St', '', '↰', 'Turn left onto Main St'],
      ['end of road', 'slight right', 'Main St', '', '↗', 'Slight right onto Main St'],
      ['end of road', '', 'Main St', '', '→', 'Turn onto Main St'],
      ['merge', 'slight left', 'I-5', '', '⇄', 'Merge onto I-5'],
      ['on ramp', 'slight left', 'I-5', '', '↰', 'Take ramp left onto I-5'],
      ['off ramp', 'right', 'Exit 4', '', '↗', 'Take ramp onto Exit 4'],
      ['ramp', '', 'Exit 4', '', '↗', 'Take ramp onto Exit 4'],
      ['fork', 'slight left', 'A1', '', '⇉', 'Fork left onto A1'],
      ['fork', 'right', 'A1', '', '⇉', 'Fork right onto A1'],
      ['fork', 'straight', 'A1', '', '⇉', 'Fork onto A1'],
      ['roundabout', 'right', 'Ring', '', '↻', 'Roundabout onto Ring'],
      ['rotary', '', 'Ring', '', '↻', 'Roundabout onto Ring'],
      ['continue', 'straight', 'Elm St', 'Oak Ave', '↑', 'Continue onto Elm St'],
      ['new name', 'straight', 'Elm St', 'Oak Ave', '↑', 'Continue onto Elm St'],
      ['continue', 'straight', 'Elm St', 'Elm St', '↑', 'Continue on Elm St'],
      ['continue', '', '', 'Elm St', '↑', 'Continue on the road'],
      ['notification', '', 'Toll ahead', '', 'ℹ️', 'Toll ahead'],
      ['exit roundabout', 'left', 'B2', '', '↰', 'Left onto B2'],
      ['roundabout turn', 'right', 'B2', '', '↱', 'Right onto B2'],
      ['something new', 'straight', 'B2', '', '→', 'B2'],
      ['turn', 'left', '', '', '↰', 'Turn left onto the road'],
      ['arrive', undefined, null, undefined, '📍', 'Arrive at the road'],
    ];
    for (const [type, mod, name, current, icon, text] of cases) {
      assert.deepEqual(formatManeuver(type, mod, name, current), { icon, text }, `${type}/${mod}`);
    }
  });

  test('formatDistance: feet below 160 m, one decimal below 10 mi, whole miles above', () => {
    const cases = [
      [0, '0 ft'], [10, '33 ft'], [150, '492 ft'], [159.9, '525 ft'], [160, '525 ft'], [160.93, '528 ft'], [160.94, '0.1 mi'], [161, '0.1 mi'],
      [1609.34, '1.0 mi'], [16000, '9.9 mi'], [16093.3, '10.0 mi'], [16093.4, '10 mi'], [20000, '12 mi'],
    ];
    for (const [m, want] of cases) assert.equal(formatDistance(m), want, String(m));
  });

  test('formatEta: minutes, hours and minutes, nothing for a non-time', () => {
    const cases = [
      [0, '0m'], [29, '0m'], [30, '1m'], [1770, '30m'], [3569, '59m'], [3570, '1h 0m'], [3725, '1h 2m'],
      [7260, '2h 1m'], [-1, ''], [NaN, ''], [Infinity, ''], [null, ''], [undefined, ''],
    ];
    for (const [s, want] of cases) assert.equal(formatEta(s), want, String(s));
  });

  test('route summary and the then line', () => {
    assert.equal(formatRouteSummary(4723.9, 615), '2.9 mi • ~10 min');
    assert.equal(formatThenLine('↱', 'Turn right onto Oak Ave', 250), 'Then ↱ turn right onto Oak Ave in 0.2 mi');
    assert.equal(formatThenLine('↑', 'Continue on Elm St', 10), 'Then ↑ continue on Elm St');
  });
});
