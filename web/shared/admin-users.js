// Users of the team as the admin console shows and saves them: roles, the sign-in gate's list,
// list texts, the form's role rules, validation and the rows written. Pure: plain values in and
// out; the page hashes credentials and talks to the data service.

export const ROLES = ['driver', 'office_staff', 'administrator'];
export const ROLE_LABELS = { driver: 'Driver', office_staff: 'Office Staff', administrator: 'Administrator' };

export const USER_MESSAGES = {
  nameRequired: 'Name is required.',
  pinFormat: 'PIN must be 4-6 digits.',
};

const sameId = (a, b) => String(a) === String(b);
const trimmed = (value) => String(value ?? '').trim();

export function roleLabel(role) {
  return ROLE_LABELS[role] ?? ROLE_LABELS.driver;
}

export function normalizeRole(role) {
  return ROLES.includes(role) ? role : 'driver';
}

export function hasCredential(stored) {
  return typeof stored === 'string' && stored !== '';
}

// Who may enter the console: active administrators by role or by the admin flag, in name order.
export function adminGateUsers(users) {
  return (users ?? [])
    .filter((user) => user.is_simulator !== true)
    .filter((user) => user.active !== false && (user.role === 'administrator' || user.is_admin === true))
    .sort((a, b) => trimmed(a.name).localeCompare(trimmed(b.name)));
}

// Simulator rows never show in a list; the first one is kept aside for simulations.
export function splitSimulators(rows) {
  const list = [];
  let simulator = null;
  for (const row of rows ?? []) {
    if (row.is_simulator === true) simulator ??= row;
    else list.push(row);
  }
  return { list, simulator };
}

export function driverRouteNumbers(driverId, driverRoutes) {
  return (driverRoutes ?? [])
    .filter((slot) => sameId(slot.driver_id, driverId))
    .sort((a, b) => (Number(a.position) || 0) - (Number(b.position) || 0))
    .map((slot) => slot.route_number);
}

export function driverTruckNames(driverId, driverTrucks, trucks) {
  const linked = new Set((driverTrucks ?? []).filter((l) => sameId(l.driver_id, driverId)).map((l) => String(l.truck_id)));
  return (trucks ?? []).filter((truck) => linked.has(String(truck.id))).map((truck) => truck.name ?? '');
}

export function userSubtitle(user, { driverRoutes = [], driverTrucks = [], trucks = [] } = {}) {
  let text = roleLabel(user.role);
  if (user.is_admin === true) text += ' · Admin';
  if (normalizeRole(user.role) === 'driver') {
    const routes = driverRouteNumbers(user.id, driverRoutes);
    if (routes.length) text += ` · Routes: ${routes.join(', ')}`;
    const names = driverTruckNames(user.id, driverTrucks, trucks);
    if (names.length) text += ` · Trucks: ${names.join(', ')}`;
  }
  return text;
}

export function activePill(row) {
  return row.active === false ? 'Inactive' : 'Active';
}

// What the form shows for a role. An administrator always has admin access.
export function roleFormRules(role) {
  switch (normalizeRole(role)) {
    case 'administrator':
      return { pin: false, driverBlocks: false, adminAccess: false, forceAdmin: true };
    case 'office_staff':
      return { pin: false, driverBlocks: false, adminAccess: true, forceAdmin: false };
    default:
      return { pin: true, driverBlocks: true, adminAccess: false, forceAdmin: false };
  }
}

// Slots 1 … one past the highest assigned position, at least one. Value: the route number or ''.
export function routeSlots(driverId, driverRoutes) {
  const mine = (driverRoutes ?? []).filter((slot) => sameId(slot.driver_id, driverId));
  const highest = mine.reduce((max, slot) => Math.max(max, Number(slot.position) || 0), 0);
  const slots = [];
  for (let position = 1; position <= Math.max(1, highest + 1); position += 1) {
    const slot = mine.find((s) => Number(s.position) === position);
    slots.push({ position, routeNumber: slot ? String(slot.route_number) : '' });
  }
  return slots;
}

export function routeChoiceLabel(route) {
  return trimmed(route.name) || `Route ${route.route_number}`;
}

export function truckChoiceLabel(truck) {
  const extra = [trimmed(truck.year), trimmed(truck.make)].filter(Boolean).join(' ');
  return extra ? `${truck.name ?? ''} (${extra})` : String(truck.name ?? '');
}

// The form as typed: { name, role, phone, email, pin, password, notes, adminAccess }. Returns the
// message to show, or null when it may be saved.
export function validateUserForm(form) {
  if (!trimmed(form.name)) return USER_MESSAGES.nameRequired;
  if (normalizeRole(form.role) === 'driver' && form.pin !== '' && form.pin != null && !/^[0-9]{4,6}$/.test(String(form.pin))) {
    return USER_MESSAGES.pinFormat;
  }
  return null;
}

// The columns written. Credentials are verifiers made by the caller: a field left empty keeps
// the stored one (the key is absent), except that only drivers keep a PIN.
export function userRowFromForm(form, { passwordVerifier = '', pinVerifier = '' } = {}) {
  const role = normalizeRole(form.role);
  const row = {
    name: trimmed(form.name),
    role,
    is_admin: role === 'administrator' || form.adminAccess === true,
    phone: trimmed(form.phone),
    email: trimmed(form.email),
    notes: trimmed(form.notes),
    active: true,
  };
  if (passwordVerifier) row.password = passwordVerifier;
  if (role !== 'driver') row.pin = '';
  else if (pinVerifier) row.pin = pinVerifier;
  return row;
}

// Rows for the driver's route slots: one per slot with a route, its position the slot number.
export function driverRouteRows(driverId, slotValues) {
  const rows = [];
  slotValues.forEach((value, index) => {
    const routeNumber = Number.parseInt(String(value ?? ''), 10);
    if (Number.isInteger(routeNumber)) rows.push({ driver_id: driverId, route_number: routeNumber, position: index + 1 });
  });
  return rows;
}

export function driverTruckRows(driverId, truckIds) {
  return [...new Set(truckIds.map(String))].map((truckId) => ({ driver_id: driverId, truck_id: truckId }));
}
