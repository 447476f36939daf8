// Team login page: restores the device's session when it can, otherwise asks for the team name
// and password, then goes on to the page that sent the user here (or the launcher).

import { TOVRIK_VERSION } from '../shared/version.js';
import { applyTheme, cycleTheme, getThemeLabel } from '../shared/theme.js';
import { loadConfig } from '../shared/config.js';
import { supabase } from '../shared/supabase.js';
import { getTeamSession, loginTeam, restoreTeamSessionFromDisk } from '../shared/team-auth.js';
import { safeReturnPath } from '../shared/return-path.js';

const form = document.getElementById('login-form');
const nameField = document.getElementById('team-name');
const passwordField = document.getElementById('team-password');
const errorLine = document.getElementById('login-error');
const noticeLine = document.getElementById('login-notice');
const signInButton = document.getElementById('sign-in');
const themeButton = document.getElementById('theme-button');

function goOn() {
  const target = safeReturnPath(new URLSearchParams(location.search).get('return'), location.origin);
  location.replace(target ?? '../index.html');
}

applyTheme();
themeButton.textContent = getThemeLabel();
themeButton.addEventListener('click', () => {
  cycleTheme();
  themeButton.textContent = getThemeLabel();
});
document.getElementById('version-badge').textContent = `v${TOVRIK_VERSION}`;
loadConfig().then((config) => {
  if (/^https?:\/\//i.test(config.downloadPage ?? '')) {
    document.getElementById('download-link').href = config.downloadPage;
  }
});

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  errorLine.textContent = '';
  noticeLine.textContent = '';
  signInButton.disabled = true;
  signInButton.textContent = 'Signing in…';
  let result;
  try {
    result = await loginTeam(supabase, nameField.value, passwordField.value);
  } catch (err) {
    console.error('Team sign-in failed:', err);
    result = {};
  } finally {
    signInButton.disabled = false;
    signInButton.textContent = 'Sign In';
  }
  if (!result?.session) {
    errorLine.textContent = result?.error || 'Sign-in failed.';
    passwordField.value = '';
    passwordField.focus();
    return;
  }
  goOn();
});

// The form stays hidden until the disk check is done, so a device that can recover its session
// never shows a password prompt.
if (getTeamSession() || (await restoreTeamSessionFromDisk())) {
  goOn();
} else {
  form.hidden = false;
  nameField.focus();
}
