import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildSessionReport, deriveSessionStatus, formatStopsServiced, pathDistanceMeters,
  plannedCustomerStops, reportFigures, stopExtrasLabel, withLiveSessionMetrics,
} from '../../web/shared/reporting.js';
import { csvField, sessionCsvLines, tripFileBase } from '../../web/shared/report-csv.js';
import { readGpxFixes, readGpxRouteMeters } from './lib/gpx.mjs';

const TRAIL = new URL('../fixtures/gps/test1.gpx', import.meta.url);
const NOW = Date.parse('2026-06-10T15:00:00.000Z');
const ago = (min) => new Date(NOW - min * 60000).toISOString();

describe('run status', () => {
  test('the first rule that applies', () => {
    const cases = [
      ['no session', null, {}, 'Unknown'],
      ['a fix 4 minutes ago wins over an end reason', { started_at: ago(300), ended_at: ago(1), end_reason: 'completed' }, { lastFixAt: ago(4) }, 'In progress'],
      ['completed', { started_at: ago(300), ended_at: ago(60), end_reason: 'completed' }, {}, 'Completed'],
      ['abandoned', { started_at: ago(300), ended_at: ago(60), end_reason: 'abandoned' }, {}, 'Abandoned'],
      ['idle-closed', { started_at: ago(300), ended_at: ago(60), end_reason: 'auto_closed' }, {}, 'Ended (idle)'],
      ['split children are recovered, open or not', { started_at: ago(300), end_reason: 'split' }, {}, 'Recovered'],
      ['backfilled', { started_at: ago(300), ended_at: ago(60), end_reason: 'backfilled' }, {}, 'Backfilled'],
      ['open, started 5 minutes ago', { started_at: ago(5) }, {}, 'In progress'],
      ['open, last fix 30 minutes ago, no end reason', { started_at: ago(90) }, { lastFixAt: ago(30) }, 'Abandoned'],
      ['ended for another reason', { started_at: ago(90), ended_at: ago(30), end_reason: 'driver_ended' }, {}, 'Ended'],
      ['an unreadable last fix is no fix', { started_at: ago(90), ended_at: ago(30) }, { lastFixAt: 'yesterday' }, 'Ended'],
    ];
    for (const [name, session, opts, label] of cases) {
      assert.equal(deriveSessionStatus(session, { ...opts, nowMs: NOW }).label, label, name);
    }
  });

  test('planned stops and the stops text', () => {
    const home = { is_home: true };
    const stop = { is_home: false };
    const cases = [
      ['no route number: the stored plan', { total_stops_planned: 7 }, [stop, stop], 7],
      ['no route stops given: the stored plan', { route_number: 2, total_stops_planned: 7 }, [], 7],
      ['route stops that are not Home', { route_number: 2, total_stops_planned: 9 }, [home, stop, stop, stop], 3],
      ['only Home rows counted by an older app', { route_number: 2, total_stops_planned: 1 }, [home], 0],
      ['only Home rows, another stored value', { route_number: 2, total_stops_planned: 4 }, [home], 4],
      ['nothing known', { route_number: 2 }, [home], null],
    ];
    for (const [name, session, stops, planned] of cases) assert.equal(plannedCustomerStops(session, stops), planned, name);
    assert.equal(formatStopsServiced({ route_number: 2, stops_serviced: 2 }, [home, stop, stop, stop]), '2 / 3');
    assert.equal(formatStopsServiced({ route_number: 2 }, [home]), '0');
  });
});

describe('mileage from the GPS trail', () => {
  const trail = readGpxFixes(TRAIL);

  test('a real Leipzig drive measures what its route file records', () => {
    assert.equal(trail.length, 264);
    assert.ok(Math.abs(pathDistanceMeters(trail) - readGpxRouteMeters(TRAIL)) <= 1, `${pathDistanceMeters(trail)} m`);
    assert.equal(pathDistanceMeters([]), 0);
    assert.equal(pathDistanceMeters(trail.slice(0, 1)), 0);
  });

  test('GPS jumps are not driving: a 10 km teleport never counts, a 2.5 km one only outside simulations', () => {
    const base = pathDistanceMeters(trail);
    const spike = (dLat) => {
      const copy = trail.map((f) => ({ ...f }));
      const at = copy[100];
      copy.splice(101, 0, { lat: at.lat + dLat, lon: at.lon, recorded_at: at.recorded_at });
      copy.splice(102, 0, { ...at });
      return copy;
    };
    const far = spike(0.09); // about 10 km north and back
    const near = spike(0.0225); // about 2.5 km
    assert.ok(Math.abs(pathDistanceMeters(far) - base) <= 1);
    assert.ok(pathDistanceMeters(near) - base > 4900, 'a real run keeps a 2.5 km leg');
    assert.ok(Math.abs(pathDistanceMeters(near, { maxLegM: 1500 }) - base) <= 1, 'a simulation drops it');
    const withHoles = [trail[0], { lat: null, lon: 12 }, trail[1], { lat: 'x', lon: 1 }, trail[2]];
    assert.equal(pathDistanceMeters(withHoles), 0, 'legs touching a fix without coordinates are skipped');
  });

  test('live metrics: an open run counts its pickups, a closed one keeps its counts but takes the trail mileage', () => {
    const pickups = [{ extra_gallons: 15 }, { extra_gallons: null }, { extra_gallons: 30 }];
    const open = withLiveSessionMetrics({ started_at: ago(40), stops_serviced: 0, total_extra_gallons: 0, distance_meters: 0 }, { pickups, gpsFixes: trail });
    assert.equal(open.stops_serviced, 3);
    assert.equal(open.total_extra_gallons, 45);
    assert.equal(open.gps_fix_count, 264);
    assert.ok(Math.abs(open.distance_meters - 9552) <= 1);
    const closed = { started_at: ago(90), ended_at: ago(10), stops_serviced: 9, total_extra_gallons: 5, distance_meters: 31000 };
    const overlaid = withLiveSessionMetrics(closed, { pickups, gpsFixes: trail });
    assert.deepEqual([overlaid.stops_serviced, overlaid.total_extra_gallons, overlaid.distance_meters], [9, 5, 9552]);
    assert.deepEqual(withLiveSessionMetrics(closed, { pickups, gpsFixes: [] }), closed);
    const sim = withLiveSessionMetrics({ ...closed, is_simulation: true }, { gpsFixes: [trail[0], { lat: trail[0].lat + 0.0225, lon: trail[0].lon }] });
    assert.equal(sim.distance_meters, 0, 'a simulation measures with its 1500 m leg limit');
  });
});

describe('the CSV of a known run', () => {
  const routeStops = [
    { waypoint_id: 'h', is_home: true, lat: 51.3777, lon: 12.3382 },
    { waypoint_id: 'w1', lat: 51.376, lon: 12.342 },
    { waypoint_id: 'w2', lat: 51.3602, lon: 12.362 },
  ];
  const lookups = {
    trucksById: new Map([['t1', { id: 't1', name: 'North Truck #2' }]]),
    driversById: new Map([['d1', { id: 'd1', name: 'Ana' }]]),
    waypointsById: new Map([
      ['w1', { id: 'w1', customer_id: 'c1', address: '12 Fučikstraße, Leipzig', notes: ' Gate code 4411\n' }],
      ['w2', { id: 'w2', customer_id: 'c2', address: '', notes: '' }],
    ]),
    clientsById: new Map([['c1', { name: 'Ada "Bins", Ltd' }], ['c2', { name: 'Bo', address: '3 Menckestraße' }]]),
  };
  const session = {
    id: 's1', truck_id: 't1', driver_id: 'd1', route_number: 3, is_simulation: false,
    started_at: '2026-06-10T07:00:00.000Z', ended_at: '2026-06-10T08:05:30.000Z', end_reason: 'completed',
    total_stops_planned: 2, stops_serviced: 2, stops_skipped: 0, total_extra_gallons: 15, distance_meters: 20000, gps_fix_count: 3,
  };
  const pickups = [
    { waypoint_id: 'w2', customer_id: 'c2', recorded_at: '2026-06-10T07:40:00.000Z', pickup_outcome: 'nothing_out', extra_cans: 0, extra_gallons: 0, note: '' },
    { waypoint_id: 'w1', customer_id: 'c1', recorded_at: '2026-06-10T07:20:00.000Z', pickup_outcome: null, extra_cans: 0.5, extra_gallons: 15, note: 'wet,\nheavy' },
  ];
  const fixes = readGpxFixes(TRAIL);
  const report = buildSessionReport(session, { pickups, gpsFixes: fixes, routeStops, lookups });

  test('summary, an empty line, the header and one line per stop in time order', () => {
    assert.deepEqual(sessionCsvLines(report, { nowMs: NOW }), [
      'Truck,North Truck #2',
      'Driver,Ana',
      'Route,3',
      'Simulation,no',
      'Status,Completed',
      'Started,2026-06-10T07:00:00.000Z',
      'Ended,2026-06-10T08:05:30.000Z',
      'Duration (min),66',
      'Mileage (mi),5.94',
      'GPS fixes,264',
      'Stops serviced,2',
      'Stops planned,2',
      'Stops skipped,0',
      'Extra gallons,15',
      'Nothing out,1',
      '',
      'Stop,Time,Customer,Address,Outcome,Extra cans,Extra gallons,Stop notes,Driver note',
      '1,2026-06-10T07:20:00.000Z,"Ada ""Bins"", Ltd","12 Fučikstraße, Leipzig",Collected,0.5,15,Gate code 4411,"wet,\nheavy"',
      '2,2026-06-10T07:40:00.000Z,Bo,3 Menckestraße,Nothing out,0,0,,',
    ]);
    assert.equal(tripFileBase(report), 'trip-2026-06-10-north-truck-2-rt3');
    assert.equal(tripFileBase({ session: {}, truckName: '' }), 'trip-run-truck-rtx');
  });

  test('a field with a comma and quotes survives a spreadsheet reader', async () => {
    const { read, utils } = await import('@e965/xlsx');
    const text = ['a,b', csvField('He said "no, thanks"') + ',' + csvField('plain')].join('\n');
    const rows = utils.sheet_to_json(read(text, { type: 'string' }).Sheets.Sheet1, { header: 1 });
    assert.deepEqual(rows[1], ['He said "no, thanks"', 'plain']);
  });

  test('report figures: an open run counts its pickups; extras labels', () => {
    const open = buildSessionReport({ ...session, ended_at: null, end_reason: null, stops_serviced: 0, total_extra_gallons: 0 }, { pickups, gpsFixes: fixes, routeStops, lookups });
    const f = reportFigures(open, { nowMs: NOW });
    assert.deepEqual([f.stopsServiced, f.extraGallons, f.durationMin, f.stopsText], [2, 15, null, '2 / 2']);
    assert.equal(report.stops[1].address, '3 Menckestraße', 'the customer address when the stop has none');
    assert.deepEqual(
      [{ outcome: 'nothing_out', extraCans: 2 }, { extraCans: 0.5, extraGallons: 15 }, { extraCans: 2, extraGallons: 60 }, { extraCans: 0, extraGallons: 7 }].map(stopExtrasLabel),
      ['—', '½ can (15 gal)', '2 cans (60 gal)', '7'],
    );
  });
});
