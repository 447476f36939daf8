// The simulation and capture badges with their way back; drawn once.

import { buildAdminReturnUrl } from '../../../../shared/navigation.js';
import { launcherReturnUrl } from '../../../../shared/driver-route.js';
import { el } from '../page/state.js';

const ADMIN_PATH = '../../../admin/';

function link(text, title, href) {
  const a = document.createElement('a');
  a.className = 'mode-link';
  a.textContent = text;
  a.title = title;
  a.href = href;
  return a;
}

function badge(text) {
  const span = document.createElement('span');
  span.className = 'mode-badge';
  span.textContent = text;
  return span;
}

export function drawModeChrome(flags) {
  if (!flags.simulation && !flags.capture) return;
  const chrome = el('mode-chrome');
  if (chrome.childElementCount > 0) return;
  const adminLink = () => link('← Admin', 'Return to Map Admin', buildAdminReturnUrl(flags.urlRoute, ADMIN_PATH));
  if (flags.simulation) chrome.append(badge('simulator'), adminLink());
  else if (flags.captureFromDriver) chrome.append(badge('capture order'), link('← Routes', 'Return to your route list', launcherReturnUrl(location.search)));
  else chrome.append(badge('capture order'), adminLink());
  el('app-title').removeAttribute('href');
}
