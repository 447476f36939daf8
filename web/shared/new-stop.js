// Creating a stop inline in the route editor, and a customer from the New Customer dialog: the
// checks in the order the office meets them, the customer search, and the rows written. Pure.

import { normalizeAlert } from './waypoint-alerts.js';

export const NO_ADDRESS = 'Click to set address';
export const CUSTOMER_SEARCH_LIMIT = 8;

const text = (value) => String(value ?? '').trim();

// Customers whose name contains the typed text (any case), in name order, at most `limit`.
export function matchCustomers(clients, query, limit = CUSTOMER_SEARCH_LIMIT) {
  const q = text(query).toLowerCase();
  return [...(clients ?? [])]
    .filter((c) => String(c.name ?? '').toLowerCase().includes(q))
    .sort((a, b) => String(a.name ?? '').localeCompare(String(b.name ?? '')))
    .slice(0, limit);
}

// services: the read of the row's service controls (Map of { on, … }). The first problem, or null.
export function newStopProblem({ label, customerId, address, services }) {
  if (!text(label)) return 'Label is required.';
  if (customerId === null || customerId === undefined || customerId === '') return 'Select a customer.';
  if (!text(address) || text(address) === NO_ADDRESS) return 'Set an address.';
  if (![...(services?.values() ?? [])].some((v) => v?.on)) return 'Enable at least one service to add this waypoint.';
  return null;
}

export function newStopRow({ customerId, label, address, notes, alert }, { lat, lon }) {
  return { customer_id: customerId, label: text(label), address: text(address), lat, lon, notes: text(notes), alert: normalizeAlert(alert), active: true };
}

export function newCustomerProblem({ name, phone, email }) {
  if (!text(name)) return 'Name is required.';
  if (!text(phone)) return 'Phone is required.';
  if (!text(email)) return 'Email is required.';
  return null;
}

export function newCustomerRow({ name, phone, email, notes }) {
  return { name: text(name), phone: text(phone), email: text(email), notes: text(notes), active: true };
}

// The office's words for a refused waypoint write.
export function waypointSaveError(error) {
  if (error?.code === '23505') return 'This customer already has a waypoint at this address.';
  if (error?.code === '23503') return 'Save failed: the customer record no longer exists.';
  return error?.message ? `Save failed: ${error.message}` : 'Save failed.';
}
