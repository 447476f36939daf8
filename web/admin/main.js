// The admin console: team gate, administrator sign-in, then the tabbed shell over one state
// object that loadAllData() fills.

import { requireTeamSession, getTeamSession, signOutTeam } from '../shared/team-auth.js';
import { applyTheme } from '../shared/theme.js';
import { TOVRIK_VERSION } from '../shared/version.js';
import { animateTitleLetters } from '../shared/title-letters.js';
import { clearAdminSession, clearAllUserUnlocks } from '../shared/admin-session.js';
import { byId, h } from './dom.js';
import { state } from './state.js';
import { createTabBar } from './tabs.js';
import { createLoader } from './load.js';
import { createAdminGate } from './gate.js';
import { openPage } from './open-page.js';
import { createRoutesTab } from './tabs/routes.js';
import { createUsersTab } from './tabs/users.js';
import { createTrucksTab } from './tabs/trucks.js';
import { createSettingsTab } from './tabs/settings.js';
import { createDashboardTab } from './tabs/dashboard.js';
import { createLiveTab } from './tabs/live.js';
import { createReportsTab } from './tabs/reports.js';
import { createCustomersTab } from './tabs/customers.js';
import { createServicesTab } from './tabs/services.js';
import { createCalendarTab } from './tabs/calendar.js';

const LOGIN_PATH = '../login/';

// 1. The team gate: without a session this throws and the page is left for the login page.
requireTeamSession(LOGIN_PATH);

// 2. Theme, team bars, footer, the title animation.
applyTheme();

function paintTeamBars() {
  const session = getTeamSession();
  const name = session?.teamName || session?.loginName || 'team';
  for (const el of document.querySelectorAll('.team-name')) el.textContent = name;
  for (const bar of document.querySelectorAll('.team-bar')) bar.hidden = false;
}
paintTeamBars();

async function signOutTeamHere() {
  clearAllUserUnlocks();
  clearAdminSession();
  await signOutTeam(LOGIN_PATH);
}
for (const button of document.querySelectorAll('.team-sign-out')) button.addEventListener('click', () => void signOutTeamHere());

byId('admin-footer').replaceChildren(`v${TOVRIK_VERSION}`, ' · ', h('a', { href: '../index.html' }, 'Home'));

animateTitleLetters(byId('brand-letters'));

// 3. The data client waits for the deployment settings.
const { supabase: client } = await import('../shared/supabase.js');

const shell = byId('admin-shell');
const tabs = [];
let tabBar;
let loadAllData;

const app = {
  state,
  client,
  confirm: (text) => window.confirm(text),
  prompt: (text, value) => window.prompt(text, value),
  alert: (text) => window.alert(text),
  openPage,
  paintTeamBars,
  signOutTeam: signOutTeamHere,
  // Every save ends here. A failed load is logged; the shell keeps what it had.
  async reload() {
    try {
      await loadAllData();
      return true;
    } catch (err) {
      console.error('Loading the console data failed:', err);
      return false;
    }
  },
  signOutConsole() {
    clearAllUserUnlocks();
    clearAdminSession();
    for (const tab of tabs) tab.signOut?.();
    shell.hidden = true;
    void gate.show();
  },
};

const routesTab = createRoutesTab(app);
app.publishAllRoutes = () => routesTab.api.syncAllPublishedRoutes();
app.publishRoute = (routeNumber) => routesTab.api.syncPublishedRoute(routeNumber);
app.openRouteInEditor = (routeNumber, waypointId) => routesTab.api.openRouteInEditor(routeNumber, waypointId);
app.renderRoutes = () => routesTab.render();
app.showTab = (id) => {
  state.activeTab = id;
  tabBar.renderTabs();
};
const customersTab = createCustomersTab(app);
app.openWaypointInCustomers = (waypointId, serviceId) => customersTab.api.openWaypointInCustomers(waypointId, serviceId);
const calendarTab = createCalendarTab(app);
app.openCalendarDay = (date, routeNumber) => calendarTab.api.openDay(date, routeNumber);
tabs.push(
  createDashboardTab(app),
  routesTab,
  createUsersTab(app),
  createTrucksTab(app),
  customersTab,
  createServicesTab(app),
  calendarTab,
  createLiveTab(app),
  createReportsTab(app),
  createSettingsTab(app),
);
tabBar = createTabBar({ state, tabs, bar: byId('tab-bar'), container: byId('tab-sections') });
loadAllData = createLoader({ client, state, renderAll: tabBar.renderAll });
tabBar.renderTabs();

// 4. The administrator sign-in gate; the first entry of this page load loads the data.
let loaded = false;
const gate = createAdminGate({
  client,
  onEnter() {
    shell.hidden = false;
    tabBar.renderTabs();
    if (loaded) return;
    loaded = true;
    const started = performance.now();
    void app.reload().then((ok) => {
      // Read by the tests and the load benchmark in bench/.
      performance.mark('admin-data-loaded', { detail: { ok, ms: performance.now() - started } });
      document.body.dataset.loaded = ok ? 'true' : 'failed';
    });
  },
});
void gate.show();
