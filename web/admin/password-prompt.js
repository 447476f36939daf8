// The password prompt shared by the admin sign-in gate and the Users tab. One prompt at a time:
// opening another resolves the open one as cancelled.

import { matchesCredentialVerifier } from '../shared/team-auth.js';
import { hasCredential } from '../shared/admin-users.js';
import { h } from './dom.js';

const FOCUS_DELAY_MS = 30;
let open = null; // { finish }

export function promptUserPassword(user) {
  if (!user) return Promise.resolve(false);
  if (!hasCredential(user.password)) return Promise.resolve(true);
  open?.finish(false);

  return new Promise((resolve) => {
    const field = h('input', { type: 'password', id: 'password-prompt-field', autocomplete: 'off', 'aria-label': 'Password' });
    const error = h('p', { class: 'prompt-error', role: 'alert' });
    const unlock = h('button', { type: 'submit', class: 'primary' }, 'Unlock');
    const cancel = h('button', { type: 'button' }, 'Cancel');
    const name = String(user.name ?? '').trim() || 'this user';
    const form = h(
      'form',
      { class: 'dialog prompt', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'password-prompt-title' },
      h('h2', { id: 'password-prompt-title' }, 'Password required'),
      h('p', { class: 'prompt-subtitle' }, `Enter the password for ${name}.`),
      field,
      error,
      h('div', { class: 'dialog-actions' }, cancel, unlock),
    );
    const backdrop = h('div', { class: 'dialog-backdrop', id: 'password-prompt' }, form);
    let checking = false;

    const finish = (result) => {
      if (open?.finish !== finish) return;
      open = null;
      field.value = '';
      error.textContent = '';
      backdrop.remove();
      document.removeEventListener('keydown', onKey, true);
      resolve(result);
    };
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        finish(false);
      }
    };

    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (checking) return;
      const typed = field.value;
      if (typed === '') {
        error.textContent = 'Enter a password.';
        return;
      }
      checking = true;
      unlock.disabled = true;
      try {
        if (await matchesCredentialVerifier(typed, user.password)) {
          finish(true);
        } else if (open?.finish === finish) {
          error.textContent = 'Incorrect password.';
          field.select();
        }
      } finally {
        checking = false;
        unlock.disabled = false;
      }
    });
    cancel.addEventListener('click', () => finish(false));
    backdrop.addEventListener('click', (event) => {
      if (event.target === backdrop) finish(false);
    });
    document.addEventListener('keydown', onKey, true);
    open = { finish };
    document.body.append(backdrop);
    setTimeout(() => field.focus(), FOCUS_DELAY_MS);
  });
}
