// Opening another page of the system (the driver app, a simulation) from the console: a new tab
// in a browser, so the console stays open; in place in the desktop host, which has one window.

import { isDesktopHost } from '../shared/host.js';
import { chooseNavigationMode } from '../shared/navigation.js';

export function openPage(url, requestedTarget = '_blank') {
  if (chooseNavigationMode(isDesktopHost(), requestedTarget) === 'current-window') {
    location.assign(url);
    return;
  }
  window.open(url, '_blank', 'noopener');
}
