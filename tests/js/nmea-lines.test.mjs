import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nmeaChecksum, nmeaToDecimal, parseNmeaLine, serialFixPosition, splitSerialBuffer } from '../../web/shared/nmea-lines.js';

// Sentences from a recorded receiver (tests/fixtures/nmea/gpsd).
const RMC = '$GNRMC,053232.438,A,3114.8789,N,12135.2442,E,0.26,167.42,020315,,,A*70';
const GGA = '$GPGGA,053232.438,3114.8789,N,12135.2442,E,1,06,1.2,153.8,M,8.3,M,,0000*6A';

test('checksums', () => {
  assert.ok(nmeaChecksum(RMC));
  assert.ok(!nmeaChecksum(RMC.replace('*70', '*71')));
  assert.ok(nmeaChecksum('$GPRMC,no,star'));
});

test('coordinates', () => {
  assert.ok(Math.abs(nmeaToDecimal('3114.8789', 'N') - 31.24798167) < 1e-7);
  assert.ok(Math.abs(nmeaToDecimal('12135.2442', 'W') + 121.58740333) < 1e-7);
  assert.equal(nmeaToDecimal('', 'N'), null);
  assert.equal(nmeaToDecimal('3114.8', ''), null);
});

test('sentences', () => {
  const rmc = parseNmeaLine(RMC);
  assert.equal(rmc.type, 'RMC');
  assert.equal(rmc.knots, 0.26);
  assert.equal(rmc.heading, 167.42);
  assert.deepEqual(parseNmeaLine(GGA), { type: 'GGA', fixQuality: 1, sats: 6, hdop: 1.2, altitude: 153.8 });
  assert.equal(parseNmeaLine('$GNRMC,053229.438,V,,,,,,,020315,,,N*56'), null);
  assert.equal(parseNmeaLine('GNRMC,1,A'), null);
  assert.equal(parseNmeaLine('$GPGSV,3,1,12*00'), null);
  const noHdop = parseNmeaLine('$GPGGA,1,3114.8789,N,12135.2442,E,1,04,0,0,M');
  assert.equal(noHdop.hdop, null);
  assert.equal(noHdop.altitude, null);
});

test('buffer split and the handed-over position', () => {
  assert.deepEqual(splitSerialBuffer('$A\r\n\r\n$B\n$C'), { lines: ['$A', '$B'], rest: '$C' });
  const fix = serialFixPosition(parseNmeaLine(RMC), { hdop: 1.2, altitude: 150 });
  assert.ok(Math.abs(fix.coords.speed - 0.26 * 0.514444) < 1e-9);
  assert.ok(Math.abs(fix.coords.accuracy - 4.8) < 1e-9);
  assert.equal(fix.coords.altitude, 150);
  assert.equal(serialFixPosition({ lat: 1, lon: 2, knots: null, heading: null }).coords.accuracy, 10);
});
