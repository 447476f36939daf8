import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { matchCustomers, newCustomerProblem, newCustomerRow, newStopProblem, newStopRow, waypointSaveError } from '../../web/shared/new-stop.js';
import { seasonMonthValues, seasonToggleValues } from '../../web/shared/route-stops.js';

const on = new Map([['g', { on: true }], ['r', { on: false }]]);
const off = new Map([['g', { on: false }]]);

describe('a stop created in the route editor', () => {
  test('the first problem wins, in the order the row is filled', () => {
    const ok = { label: 'Front curb', customerId: 7, address: '1 Rue Grimaldi', services: on };
    const cases = [
      [{ label: undefined, customerId: null }, 'Label is required.'],
      [{ label: '   ' }, 'Label is required.'],
      [{ customerId: null, address: '' }, 'Select a customer.'],
      [{ customerId: '' }, 'Select a customer.'],
      [{ address: '  ' }, 'Set an address.'],
      [{ address: 'Click to set address' }, 'Set an address.'],
      [{ services: off }, 'Enable at least one service to add this waypoint.'],
      [{ services: new Map() }, 'Enable at least one service to add this waypoint.'],
      [{ services: null }, 'Enable at least one service to add this waypoint.'],
      [{ customerId: 0 }, null],
      [{}, null],
    ];
    for (const [change, expected] of cases) assert.equal(newStopProblem({ ...ok, ...change }), expected, JSON.stringify(change));
  });

  test('the written row: trimmed text, normalised alert, always active', () => {
    const row = newStopRow({ customerId: 3, label: ' Gate ', address: ' 2 Quai ', notes: ' dog ', alert: '  watch\nthe  step ' + 'x'.repeat(300) }, { lat: 43.7, lon: 7.4 });
    assert.equal(row.label, 'Gate');
    assert.equal(row.address, '2 Quai');
    assert.equal(row.notes, 'dog');
    assert.equal(row.alert.length, 240);
    assert.ok(row.alert.startsWith('watch the step'));
    assert.deepEqual([row.customer_id, row.lat, row.lon, row.active], [3, 43.7, 7.4, true]);
  });

  test('customer search: name contains the text, any case, name order, at most eight', () => {
    const clients = ['Zed Bakery', 'ada lovelace', 'Adams & Co', 'Bob'].map((name, id) => ({ id, name }));
    assert.deepEqual(matchCustomers(clients, 'AD').map((c) => c.name), ['ada lovelace', 'Adams & Co']);
    assert.deepEqual(matchCustomers(clients, 'zzz'), []);
    const many = Array.from({ length: 12 }, (_, i) => ({ id: i, name: `Client ${String(i).padStart(2, '0')}` }));
    assert.deepEqual(matchCustomers(many, 'client').map((c) => c.id), [0, 1, 2, 3, 4, 5, 6, 7]);
  });

  test('a refused insert in the office\'s words', () => {
    assert.equal(waypointSaveError({ code: '23505' }), 'This customer already has a waypoint at this address.');
    assert.equal(waypointSaveError({ code: '23503' }), 'Save failed: the customer record no longer exists.');
    assert.equal(waypointSaveError({ message: 'boom' }), 'Save failed: boom');
    assert.equal(waypointSaveError(null), 'Save failed.');
  });
});

describe('the New Customer dialog', () => {
  test('name, phone and email are required, in that order; the row is trimmed and active', () => {
    assert.equal(newCustomerProblem({ phone: '1', email: 'a@b' }), 'Name is required.');
    assert.equal(newCustomerProblem({ name: 'Ada', phone: ' ', email: '' }), 'Phone is required.');
    assert.equal(newCustomerProblem({ name: 'Ada', phone: '555' }), 'Email is required.');
    assert.equal(newCustomerProblem({ name: 'Ada', phone: '555', email: 'a@b' }), null);
    assert.deepEqual(newCustomerRow({ name: ' Ada ', phone: ' 555 ', email: 'a@b ', notes: undefined }), { name: 'Ada', phone: '555', email: 'a@b', notes: '', active: true });
  });
});

describe('seasonal months', () => {
  test('the toggle writes April to November or clears both; a month pick writes the pair', () => {
    assert.deepEqual(seasonToggleValues(true), { seasonal_start_month: 4, seasonal_end_month: 11 });
    assert.deepEqual(seasonToggleValues(false), { seasonal_start_month: null, seasonal_end_month: null });
    const cases = [
      ['11', '3', 11, 3],
      [12, 1, 12, 1],
      ['', '2', 4, 2],
      ['6', null, 6, 11],
      ['0', '13', 4, 11],
      ['2.5', 'x', 4, 11],
    ];
    for (const [start, end, s, e] of cases) assert.deepEqual(seasonMonthValues(start, end), { seasonal_start_month: s, seasonal_end_month: e }, `${start}–${end}`);
  });
});
