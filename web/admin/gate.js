// The admin sign-in gate: pick an administrator, give that user's password, enter the console.
// The user rows are read afresh every time the gate shows and never written anywhere.

import { adminGateUsers } from '../shared/admin-users.js';
import { gridColumns, initialLetter } from '../shared/pick-cards.js';
import { readAdminSession, unlockUser, writeAdminSession, clearAdminSession } from '../shared/admin-session.js';
import { byId, h } from './dom.js';
import { setStatus } from './status.js';
import { promptUserPassword } from './password-prompt.js';
import { readAllUsers } from './load.js';

const READ_ATTEMPTS = 4; // a cold web view often fails its first request
const RETRY_STEP_MS = 500;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function createAdminGate({ client, onEnter }) {
  const gate = byId('admin-gate');
  const status = byId('gate-status');
  const grid = byId('gate-grid');
  const retry = byId('gate-retry');
  let round = 0;

  function enter(user) {
    if (user) writeAdminSession(user.id);
    gate.hidden = true;
    onEnter(user ?? null);
  }

  async function readAdministrators() {
    let last;
    for (let attempt = 1; attempt <= READ_ATTEMPTS; attempt += 1) {
      const { data, error } = await readAllUsers(client);
      if (!error) return { admins: adminGateUsers(data) };
      last = error;
      console.error(`Reading users for the sign-in gate failed (attempt ${attempt}):`, error);
      if (attempt < READ_ATTEMPTS) await sleep(RETRY_STEP_MS * attempt);
    }
    return { error: last };
  }

  function drawCards(admins, mine) {
    grid.style.gridTemplateColumns = `repeat(${gridColumns(admins.length)}, minmax(0, 1fr))`;
    grid.replaceChildren(
      ...admins.map((user) => {
        const name = String(user.name ?? '').trim();
        const pick = h(
          'button',
          { type: 'button', class: 'card-pick', 'aria-label': `Sign in as ${name}` },
          initialLetter(name),
        );
        pick.addEventListener('click', async () => {
          if (mine !== round) return;
          setStatus(status, '');
          const ok = await promptUserPassword(user);
          if (mine !== round || gate.hidden) return;
          if (!ok) {
            setStatus(status, 'Sign-in cancelled.', 'error');
            return;
          }
          unlockUser(user.id);
          enter(user);
        });
        return h('div', { class: 'card', dataset: { userId: String(user.id) } }, pick, h('div', { class: 'card-name' }, name || 'Unnamed'));
      }),
    );
  }

  async function show() {
    const mine = ++round;
    gate.hidden = false;
    retry.hidden = true;
    setStatus(status, 'Loading administrators…');
    grid.style.gridTemplateColumns = '';
    grid.replaceChildren(h('p', { class: 'gate-loading' }, 'Loading…'));
    const { admins, error } = await readAdministrators();
    if (mine !== round) return;
    if (error) {
      setStatus(status, `Could not load users: ${error.message ?? error}`, 'error');
      grid.replaceChildren();
      retry.hidden = false;
      return;
    }
    const stored = readAdminSession();
    if (stored) {
      const user = admins.find((a) => String(a.id) === stored);
      if (user) {
        setStatus(status, '');
        enter(user);
        return;
      }
      clearAdminSession();
    }
    setStatus(status, '');
    if (admins.length === 0) {
      grid.style.gridTemplateColumns = '';
      grid.replaceChildren(
        h(
          'div',
          { class: 'gate-empty' },
          h('p', {}, 'No administrator users exist yet.'),
          h('button', { type: 'button', class: 'primary', id: 'gate-continue', onclick: () => enter(null) }, 'Continue without sign-in'),
        ),
      );
      return;
    }
    drawCards(admins, mine);
  }

  retry.addEventListener('click', () => void show());
  return { show };
}
