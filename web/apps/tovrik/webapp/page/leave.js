// The way back: to the admin console for a capture run it started, else to the launcher.

import { buildAdminReturnUrl } from '../../../../shared/navigation.js';
import { launcherReturnUrl } from '../../../../shared/driver-route.js';
import { page } from './state.js';

const ADMIN_PATH = '../../../admin/';

export function returnToRouteList() {
  if (page.flags.returnsToAdmin) {
    location.assign(buildAdminReturnUrl(page.flags.urlRoute, ADMIN_PATH, window.__tovrikSessionId ?? null));
  } else {
    location.assign(launcherReturnUrl(location.search));
  }
}
