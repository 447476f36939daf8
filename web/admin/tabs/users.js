// The Users tab: everybody who signs in anywhere: drivers (launcher, optional PIN, their route
// slots and trucks), office staff and administrators (console, optional password). An accordion
// list; the form opens under its row, or at the top for a new user.

import { makeCredentialVerifier } from '../../shared/team-auth.js';
import {
  ROLES,
  activePill,
  driverRouteRows,
  driverTruckRows,
  hasCredential,
  normalizeRole,
  roleFormRules,
  roleLabel,
  routeChoiceLabel,
  routeSlots,
  truckChoiceLabel,
  userRowFromForm,
  userSubtitle,
  validateUserForm,
} from '../../shared/admin-users.js';
import { isUserUnlocked, unlockUser } from '../../shared/admin-session.js';
import { TABLES } from '../state.js';
import { h } from '../dom.js';
import { setStatus } from '../status.js';
import { promptUserPassword } from '../password-prompt.js';
import { field, listRow, pill } from './forms.js';

export function createUsersTab(app) {
  const { state, client } = app;
  let list;
  let status;

  function selectedUser() {
    return state.drivers.find((u) => String(u.id) === String(state.selectedDriverId)) ?? null;
  }

  async function openUser(user) {
    if (String(state.selectedDriverId) === String(user.id)) return;
    if (hasCredential(user.password) && !isUserUnlocked(user.id)) {
      if (!(await promptUserPassword(user))) return;
      unlockUser(user.id);
    }
    state.selectedDriverId = user.id;
    setStatus(status, '');
    renderDriverList();
  }

  function closeForm() {
    state.selectedDriverId = null;
    renderDriverList();
  }

  function renderDriverList() {
    const rows = state.drivers.map((user) => {
      const open = String(state.selectedDriverId) === String(user.id);
      const row = listRow({
        title: user.name ?? '',
        subtitle: userSubtitle(user, state),
        pill: pill(activePill(user)),
        open,
        locked: hasCredential(user.password) && !isUserUnlocked(user.id),
        onOpen: () => void openUser(user),
        dataset: { userId: String(user.id) },
      });
      return open ? [row, renderDriverDetail(user)] : [row];
    });
    const top = state.selectedDriverId === 'new' ? [renderDriverDetail(null)] : [];
    const empty = state.drivers.length === 0 && !top.length ? [h('p', { class: 'empty' }, 'No users yet.')] : [];
    list.replaceChildren(...top, ...rows.flat(), ...empty);
  }

  function renderDriverDetail(user) {
    const driverId = user?.id ?? null;
    const role = normalizeRole(user?.role ?? 'driver');
    const nameInput = h('input', { type: 'text', name: 'name', value: user?.name ?? '', autocomplete: 'off' });
    const roleSelect = h(
      'select',
      { name: 'role' },
      ROLES.map((r) => h('option', { value: r, selected: r === role }, roleLabel(r))),
    );
    const pinInput = h('input', {
      type: 'password', name: 'pin', inputmode: 'numeric', maxlength: '6', placeholder: '4-digit PIN', autocomplete: 'new-password',
      oninput: (event) => { event.target.value = event.target.value.replace(/[^0-9]/g, '').slice(0, 6); },
    });
    const passwordInput = h('input', { type: 'password', name: 'password', autocomplete: 'new-password' });
    const adminBox = h('input', { type: 'checkbox', name: 'is_admin', checked: user?.is_admin === true });
    const clearPin = h('input', { type: 'checkbox', name: 'clear_pin' });
    const clearPassword = h('input', { type: 'checkbox', name: 'clear_password' });

    const slots = routeSlots(driverId, state.driverRoutes);
    const routeOptions = (value) => [
      h('option', { value: '', selected: value === '' }, '(none)'),
      ...state.routes.map((route) =>
        h('option', { value: String(route.route_number), selected: String(route.route_number) === value }, routeChoiceLabel(route)),
      ),
    ];
    const slotSelects = slots.map((slot) => h('select', { class: 'route-slot', 'aria-label': `Slot ${slot.position}` }, routeOptions(slot.routeNumber)));
    const routesBlock = h(
      'fieldset',
      { class: 'driver-block' },
      h('legend', {}, 'Assigned Routes'),
      slots.map((slot, i) => h('label', { class: 'slot' }, h('span', {}, `Slot ${slot.position}`), slotSelects[i])),
    );
    const linked = new Set(state.driverTrucks.filter((l) => driverId && String(l.driver_id) === String(driverId)).map((l) => String(l.truck_id)));
    const trucksBlock = h(
      'fieldset',
      { class: 'driver-block' },
      h('legend', {}, 'Assigned Trucks'),
      state.trucks.length
        ? state.trucks.map((truck) =>
            h('label', { class: 'check' }, h('input', { type: 'checkbox', class: 'truck-link', value: String(truck.id), checked: linked.has(String(truck.id)) }), truckChoiceLabel(truck)),
          )
        : h('p', { class: 'hint' }, 'No trucks yet. Create trucks first.'),
    );

    const pinField = field('PIN (drivers)', pinInput, hasCredential(user?.pin) ? h('label', { class: 'check small' }, clearPin, 'Remove the PIN') : null);
    const adminField = h('label', { class: 'check admin-access' }, adminBox, 'Admin access');
    const applyRole = () => {
      const rules = roleFormRules(roleSelect.value);
      pinField.hidden = !rules.pin;
      routesBlock.hidden = !rules.driverBlocks;
      trucksBlock.hidden = !rules.driverBlocks;
      adminField.hidden = !rules.adminAccess;
      if (rules.forceAdmin) adminBox.checked = true;
    };
    roleSelect.addEventListener('change', applyRole);

    const form = h(
      'form',
      { class: 'detail-form', id: 'user-form', novalidate: true },
      h('div', { class: 'form-grid' },
        field('Name', nameInput),
        field('Role', roleSelect),
        field('Phone', h('input', { type: 'tel', name: 'phone', value: user?.phone ?? '' })),
        field('Email', h('input', { type: 'email', name: 'email', value: user?.email ?? '' })),
        pinField,
        field('Password', passwordInput, hasCredential(user?.password) ? h('label', { class: 'check small' }, clearPassword, 'Remove the password') : h('span', { class: 'hint' }, 'Leave blank for none')),
        field('Notes', h('textarea', { name: 'notes', rows: 2 }, user?.notes ?? ''), null, 'wide'),
        adminField,
      ),
      routesBlock,
      trucksBlock,
      h('div', { class: 'form-actions' },
        h('button', { type: 'submit', class: 'primary' }, 'Save User'),
        user ? h('button', { type: 'button', class: 'danger', onclick: () => void deleteDriver(user) }, 'Delete') : null,
        h('button', { type: 'button', onclick: closeForm }, 'BACK'),
      ),
    );
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      void saveDriver(user, {
        name: nameInput.value,
        role: roleSelect.value,
        phone: form.elements.phone.value,
        email: form.elements.email.value,
        notes: form.elements.notes.value,
        pin: pinInput.value,
        password: passwordInput.value,
        adminAccess: adminBox.checked,
        clearPin: clearPin.checked,
        clearPassword: clearPassword.checked,
        slotValues: slotSelects.map((s) => s.value),
        truckIds: [...form.querySelectorAll('input.truck-link:checked')].map((c) => c.value),
      });
    });
    applyRole();
    if (!user) setTimeout(() => nameInput.focus(), 0);
    return form;
  }

  async function saveDriver(user, form) {
    const problem = validateUserForm(form);
    if (problem) {
      setStatus(status, problem, 'error');
      return;
    }
    setStatus(status, 'Saving...');
    const role = normalizeRole(form.role);
    let row;
    try {
      const passwordVerifier = await makeCredentialVerifier(form.password);
      const pinVerifier = role === 'driver' ? await makeCredentialVerifier(form.pin, { pin: true }) : '';
      row = userRowFromForm(form, { passwordVerifier, pinVerifier });
    } catch (err) {
      setStatus(status, `Save failed: ${err?.message ?? err}`, 'error');
      return;
    }
    if (form.clearPassword && !form.password) row.password = '';
    if (form.clearPin && !form.pin && role === 'driver') row.pin = '';
    const users = client.from(TABLES.users);
    const saved = user ? await users.update(row).eq('id', user.id).select('id') : await users.insert(row).select('id');
    const id = saved.data?.[0]?.id;
    if (saved.error || id == null) {
      setStatus(status, `Save failed: ${saved.error?.message ?? 'the user was not found'}`, 'error');
      return;
    }
    state.selectedDriverId = id;
    if (form.password) unlockUser(id);
    let partial = false;
    if (role === 'driver') {
      await client.from(TABLES.driverRoutes).delete().eq('driver_id', id);
      const slotRows = driverRouteRows(id, form.slotValues);
      if (slotRows.length) partial = Boolean((await client.from(TABLES.driverRoutes).insert(slotRows)).error);
      await client.from(TABLES.driverTrucks).delete().eq('driver_id', id);
      const truckRows = driverTruckRows(id, form.truckIds);
      if (truckRows.length) {
        const { error } = await client.from(TABLES.driverTrucks).insert(truckRows);
        if (error) console.error('Saving truck links failed:', error);
      }
    }
    await app.reload();
    if (partial) setStatus(status, 'Routes saved partially.', 'error');
    else setStatus(status, 'User saved.', 'success');
  }

  async function deleteDriver(user) {
    if (!app.confirm('Delete this user?')) return;
    const { error } = await client.from(TABLES.users).delete().eq('id', user.id);
    if (!error) {
      // Links of a user who is gone would point at nobody.
      await client.from(TABLES.driverRoutes).delete().eq('driver_id', user.id);
      await client.from(TABLES.driverTrucks).delete().eq('driver_id', user.id);
    }
    state.selectedDriverId = null;
    await app.reload();
  }

  return {
    id: 'drivers',
    label: 'Users',
    mount(section) {
      status = h('p', { class: 'status', id: 'users-status', role: 'status' });
      list = h('div', { class: 'accordion', id: 'user-list' });
      const add = h('button', { type: 'button', class: 'primary', id: 'new-user' }, '+ New User');
      add.addEventListener('click', () => {
        state.selectedDriverId = 'new';
        setStatus(status, '');
        renderDriverList();
      });
      section.append(h('div', { class: 'tab-head' }, h('h2', {}, 'Users'), add), status, list);
    },
    render: renderDriverList,
    // Signing out of the console closes a form whose user has a password.
    signOut() {
      if (hasCredential(selectedUser()?.password)) closeForm();
    },
  };
}
