// The New Customer dialog of the route editor's inline stop creation: name, phone, email and
// notes; the customer is inserted and handed back, or the dialog stays open with the reason.

import { newCustomerProblem, newCustomerRow } from '../shared/new-stop.js';
import { TABLES } from './state.js';
import { h } from './dom.js';
import { setStatus } from './status.js';

const FOCUS_DELAY_MS = 30;

// onCreated(customer row) after a successful insert. Returns { close } for the caller (BACK).
export function openNewCustomerDialog({ client, onCreated }) {
  const field = (label, input) => h('label', { class: 'field' }, h('span', { class: 'field-label' }, label), input);
  const name = h('input', { type: 'text', id: 'new-customer-name', autocomplete: 'off' });
  const phone = h('input', { type: 'tel', id: 'new-customer-phone', autocomplete: 'off' });
  const email = h('input', { type: 'email', id: 'new-customer-email', autocomplete: 'off' });
  const notes = h('textarea', { id: 'new-customer-notes', rows: 2 });
  const status = h('p', { class: 'status', id: 'new-customer-status', role: 'status' });
  const create = h('button', { type: 'submit', class: 'primary' }, 'Create Customer');
  const closeButton = h('button', { type: 'button', class: 'dialog-close', 'aria-label': 'Close' }, '✕');
  const form = h('form', { class: 'dialog new-customer', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'new-customer-title', novalidate: true },
    closeButton,
    h('h2', { id: 'new-customer-title' }, 'New Customer'),
    field('Name', name), field('Phone', phone), field('Email', email), field('Notes', notes),
    status,
    h('div', { class: 'dialog-actions' }, create));
  const backdrop = h('div', { class: 'dialog-backdrop', id: 'new-customer-dialog' }, form);
  let busy = false;

  const close = () => {
    backdrop.remove();
    document.removeEventListener('keydown', onKey, true);
  };
  const onKey = (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  };

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (busy) return;
    const values = { name: name.value, phone: phone.value, email: email.value, notes: notes.value };
    const problem = newCustomerProblem(values);
    if (problem) {
      setStatus(status, problem, 'error');
      return;
    }
    busy = true;
    create.disabled = true;
    setStatus(status, 'Creating...');
    try {
      const { data, error } = await client.from(TABLES.clients).insert(newCustomerRow(values)).select().single();
      if (error || !data) {
        console.error('Creating the customer failed:', error);
        setStatus(status, 'Failed to create customer.', 'error');
        return;
      }
      close();
      await onCreated?.(data);
    } finally {
      busy = false;
      create.disabled = false;
    }
  });
  closeButton.addEventListener('click', close);
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) close();
  });
  document.addEventListener('keydown', onKey, true);
  document.body.append(backdrop);
  setTimeout(() => name.focus(), FOCUS_DELAY_MS);
  return { close };
}
