// The Settings tab: appearance, console sign-out, the team's name and password, the database
// backup, updates (desktop app), the regression report and the version history.

import { getTeamSession, makeCredentialVerifier, setTeamSession } from '../../shared/team-auth.js';
import { readThemeMode, setThemeMode } from '../../shared/theme.js';
import { isDesktopHost } from '../../shared/host.js';
import { TOVRIK_VERSION } from '../../shared/version.js';
import { renderVersionHistoryHtml } from '../../shared/version-history.js';
import { fetchAllRows } from '../../shared/fetch-all-rows.js';
import { BACKUP_SHEETS, backupFileName, backupSheetName, backupSheetRows } from '../../shared/backup-export.js';
import { formatDuration, summarizeRegressionReport } from '../../shared/regression-report.js';
import { loadConfig } from '../../shared/config.js';
import { geocodeAddress, resolveAddressInput, reverseGeocode } from '../../shared/geocode.js';
import { TABLES } from '../state.js';
import { h } from '../dom.js';
import { setStatus } from '../status.js';
import { attachAddressAutocomplete } from '../address-field.js';

const THEMES = [
  ['light', 'Light'],
  ['dark', 'Dark'],
  ['system', 'Auto'],
];
const MIN_TEAM_PASSWORD = 4;
const REPORT_URL = new URL('../regression-report.json', import.meta.url);

const block = (title, ...children) => h('section', { class: 'settings-block' }, h('h3', {}, title), ...children);

export function createSettingsTab(app) {
  const { client } = app;
  const els = {};
  let reportLoaded = false;

  function markTheme() {
    const mode = readThemeMode();
    for (const button of els.themeButtons) button.setAttribute('aria-pressed', String(button.dataset.mode === mode));
  }

  async function saveTeam() {
    const name = els.teamName.value.trim();
    const password = els.teamPassword.value;
    if (!name) return setStatus(els.teamStatus, 'Enter a team display name.', 'error');
    if (password && password.length < MIN_TEAM_PASSWORD) {
      return setStatus(els.teamStatus, 'Team password must be at least 4 characters.', 'error');
    }
    const session = getTeamSession();
    if (!session) return setStatus(els.teamStatus, 'Team save failed.', 'error');
    setStatus(els.teamStatus, 'Saving...');
    els.saveTeam.disabled = true;
    try {
      const values = { name, updated_at: new Date().toISOString() };
      if (password) values.password = await makeCredentialVerifier(password);
      const { data, error } = await client.from('map_teams').update(values).eq('id', session.teamId).select('id');
      if (error || !data?.length) {
        if (error) console.error('Team save failed:', error);
        setStatus(els.teamStatus, 'Team save failed.', 'error');
        return;
      }
      setTeamSession({ teamId: session.teamId, teamName: name, loginName: session.loginName });
      app.paintTeamBars();
      els.teamPassword.value = '';
      setStatus(els.teamStatus, password ? 'Team saved. New password is active on the next login.' : 'Team saved.', 'success');
    } catch (err) {
      console.error('Team save failed:', err);
      setStatus(els.teamStatus, 'Team save failed.', 'error');
    } finally {
      els.saveTeam.disabled = false;
    }
  }

  // The depot: the start and end of every route. Its coordinates come from the position picked
  // with "Home = Current", else from geocoding the typed address.
  let homePicked = null;

  async function useCurrentPosition() {
    setStatus(els.homeStatus, 'Locating...');
    let position;
    try {
      position = await new Promise((resolve, reject) =>
        navigator.geolocation.getCurrentPosition(resolve, reject, { enableHighAccuracy: true, timeout: 15000, maximumAge: 2000 }));
    } catch {
      setStatus(els.homeStatus, 'Could not get current location.', 'error');
      return;
    }
    const { latitude: lat, longitude: lon } = position.coords;
    try {
      const { nominatimUrl } = await loadConfig();
      els.homeAddress.value = await reverseGeocode(lat, lon, { baseUrl: nominatimUrl });
      homePicked = { lat, lon };
      setStatus(els.homeStatus, 'Current position ready to save.', 'success');
    } catch {
      setStatus(els.homeStatus, 'Could not reverse-geocode current position.', 'error');
    }
  }

  async function saveHome() {
    setStatus(els.homeStatus, 'Saving...');
    const { nominatimUrl } = await loadConfig();
    const typed = els.homeAddress.value.trim();
    const resolved = await resolveAddressInput(typed, homePicked, (text) => geocodeAddress(text, { baseUrl: nominatimUrl }));
    if (!resolved) {
      setStatus(els.homeStatus, 'Enter a valid home address first.', 'error');
      return;
    }
    const values = { name: els.homeName.value.trim() || 'Home', address: typed || resolved.address, lat: resolved.lat, lon: resolved.lon, notes: '' };
    const home = app.state.home;
    const { error } = home?.id
      ? await client.from(TABLES.homeSettings).update(values).eq('id', home.id)
      : await client.from(TABLES.homeSettings).insert(values);
    if (error) {
      console.error('Home save failed:', error);
      setStatus(els.homeStatus, 'Home save failed.', 'error');
      return;
    }
    homePicked = null;
    await app.reload();
    try {
      await app.publishAllRoutes();
    } catch (err) {
      setStatus(els.homeStatus, `Home saved, but publishing the routes failed: ${err.message}.`, 'error');
      return;
    }
    setStatus(els.homeStatus, 'Home saved.', 'success');
  }

  async function exportDatabase() {
    setStatus(els.backupStatus, 'Exporting...');
    try {
      const XLSX = await import('../../vendor/xlsx.js');
      const book = XLSX.utils.book_new();
      for (const { sheet, table, order } of BACKUP_SHEETS) {
        const { data, error } = await fetchAllRows(client, table, (q) => order.reduce((acc, column) => acc.order(column), q));
        if (error) {
          console.error(`Backup: reading ${table} failed:`, error);
          continue;
        }
        XLSX.utils.book_append_sheet(book, XLSX.utils.json_to_sheet(backupSheetRows(data)), backupSheetName(sheet));
      }
      XLSX.writeFile(book, backupFileName(new Date()));
      setStatus(els.backupStatus, 'Download started.', 'success');
    } catch (err) {
      console.error('Export failed:', err);
      setStatus(els.backupStatus, 'Export failed.', 'error');
    }
  }

  function drawReport(summary) {
    if (!summary) {
      els.report.replaceChildren(h('p', { class: 'hint' }, 'No regression report has been published with this build.'));
      return;
    }
    const when = summary.generatedAt ? new Date(summary.generatedAt).toLocaleString() : '';
    const banner = h(
      'div',
      { class: `report-banner ${summary.ok ? 'pass' : 'fail'}` },
      summary.ok ? 'All tests pass' : `${summary.failed} failing`,
      h('span', {}, ` · ${summary.passed} passed, ${summary.failed} failed, ${summary.skipped} skipped`),
      h('span', {}, [summary.version && ` · v${summary.version}`, when && ` · ${when}`].filter(Boolean).join('')),
    );
    const groups = summary.groups.map((group) =>
      h(
        'details',
        { class: 'report-group', open: group.open },
        h('summary', {}, `${group.counts.fail ? '✗' : '✓'} ${group.name} `, h('span', { class: 'hint' }, `${group.counts.pass}/${group.counts.pass + group.counts.fail + group.counts.skip}`)),
        group.suites.map((suite) =>
          h(
            'div',
            { class: 'report-suite' },
            suite.name ? h('div', { class: 'report-suite-name' }, suite.name) : null,
            h('ul', {}, suite.cases.map((c) =>
              h('li', { class: `case ${c.status}` },
                `${c.status === 'pass' ? '✓' : c.status === 'skip' ? '–' : '✗'} ${c.name}`,
                c.durationMs !== null ? h('span', { class: 'hint' }, ` ${formatDuration(c.durationMs)}`) : null,
                c.message ? h('pre', {}, c.message) : null,
              ),
            )),
          ),
        ),
      ),
    );
    els.report.replaceChildren(banner, ...groups);
  }

  async function loadReport() {
    reportLoaded = true;
    els.report.replaceChildren(h('p', { class: 'hint' }, 'Loading…'));
    try {
      const url = new URL(REPORT_URL);
      url.searchParams.set('t', String(Date.now()));
      const response = await fetch(url, { cache: 'no-store' });
      drawReport(response.ok ? summarizeRegressionReport(await response.json()) : null);
    } catch (err) {
      console.error('Regression report failed to load:', err);
      drawReport(null);
    }
  }

  function open() {
    try {
      els.history.innerHTML = renderVersionHistoryHtml();
      if (!reportLoaded) void loadReport();
      const session = getTeamSession();
      els.teamName.value = session?.teamName ?? '';
      els.homeName.value = app.state.home?.name || 'Home';
      els.homeAddress.value = app.state.home?.address ?? '';
      markTheme();
    } catch (err) {
      console.error('Filling Settings failed:', err);
    }
  }

  return {
    id: 'settings',
    label: 'Settings',
    mount(section) {
      els.themeButtons = THEMES.map(([mode, label]) => {
        const button = h('button', { type: 'button', class: 'segment', dataset: { mode } }, label);
        button.addEventListener('click', () => {
          setThemeMode(mode);
          markTheme();
        });
        return button;
      });
      els.teamName = h('input', { type: 'text', id: 'team-display-name', autocomplete: 'off' });
      els.teamPassword = h('input', { type: 'password', id: 'team-new-password', placeholder: 'Leave blank to keep current', autocomplete: 'new-password' });
      els.teamStatus = h('p', { class: 'status', id: 'team-status', role: 'status' });
      els.saveTeam = h('button', { type: 'button', class: 'primary', onclick: () => void saveTeam() }, 'Save Team');
      els.homeName = h('input', { type: 'text', id: 'home-name', autocomplete: 'off' });
      els.homeAddress = h('input', { type: 'text', id: 'home-address', autocomplete: 'off' });
      els.homeAddressBox = h('span', { class: 'search-box' }, els.homeAddress);
      // A picked suggestion keeps its coordinates for the save; typing forgets them.
      attachAddressAutocomplete(els.homeAddress, { onChange: () => { homePicked = null; }, onPick: (hit) => { homePicked = { lat: hit.lat, lon: hit.lon }; } });
      els.homeStatus = h('p', { class: 'status', id: 'home-status', role: 'status' });
      els.backupStatus = h('p', { class: 'status', id: 'backup-status', role: 'status' });
      els.updateStatus = h('p', { class: 'status', id: 'update-status', role: 'status' });
      els.report = h('div', { class: 'report', id: 'regression-report' });
      els.history = h('div', { class: 'version-history', id: 'version-history' });
      const updates = block(
        'Updates',
        h('button', { type: 'button', id: 'check-updates', onclick: () => setStatus(els.updateStatus, 'Update checks are not ready in this release.') }, 'Check for updates'),
        els.updateStatus,
      );
      updates.hidden = !isDesktopHost();
      const blocks = h(
        'div',
        { class: 'settings-blocks' },
        block('Appearance', h('div', { class: 'segments', role: 'group', 'aria-label': 'Theme' }, els.themeButtons)),
        block('Session', h('p', { class: 'hint' }, 'Return this console to the administrator sign-in.'),
          h('button', { type: 'button', id: 'console-sign-out', onclick: () => app.signOutConsole() }, 'Sign Out')),
        block('Team',
          h('div', { class: 'field' }, h('label', { for: 'team-display-name' }, h('span', { class: 'field-label' }, 'Display name')), els.teamName),
          h('div', { class: 'field' }, h('label', { for: 'team-new-password' }, h('span', { class: 'field-label' }, 'New team password')), els.teamPassword),
          h('div', { class: 'form-actions' }, els.saveTeam,
            h('button', { type: 'button', id: 'team-sign-out', onclick: () => void app.signOutTeam() }, 'Sign Out Team On This Device')),
          els.teamStatus),
        block('Home / Start Point',
          h('div', { class: 'field' }, h('label', { for: 'home-name' }, h('span', { class: 'field-label' }, 'Name')), els.homeName),
          h('div', { class: 'field' }, h('label', { for: 'home-address' }, h('span', { class: 'field-label' }, 'Address')), els.homeAddressBox),
          h('div', { class: 'form-actions' },
            h('button', { type: 'button', id: 'home-current', onclick: () => void useCurrentPosition() }, 'Home = Current'),
            h('button', { type: 'button', class: 'primary', id: 'save-home', onclick: () => void saveHome() }, 'Save Home')),
          els.homeStatus),
        block('Backup / Export',
          h('button', { type: 'button', id: 'export-database', onclick: () => void exportDatabase() }, 'Download Database as .XLSX'),
          els.backupStatus),
        updates,
        block('Unit tests & regression status',
          h('button', { type: 'button', id: 'refresh-report', onclick: () => void loadReport() }, 'Refresh'),
          els.report),
      );
      const side = h(
        'aside',
        { class: 'settings-side' },
        h('h3', {}, 'Version History'),
        h('p', { class: 'hint' }, 'Same changelog as pressing ', h('kbd', {}, 'v'), ' in driver mode.'),
        els.history,
      );
      section.append(h('div', { class: 'tab-head' }, h('h2', {}, 'Settings'), h('span', { class: 'hint' }, `v${TOVRIK_VERSION}`)), h('div', { class: 'settings-layout' }, blocks, side));
    },
    show: open,
  };
}
