// The tab bar and the seam every tab plugs into.
//
// A tab is an object { id, label, mount(section), render?(), show?(), hide?() }:
//   mount   once at start, with the tab's own empty <section>;
//   render  on every renderAll() (after every load), whether shown or not;
//   show    on every renderTabs() while the tab is the active one (a tab that polls starts here);
//   hide    when another tab becomes active (and stops its polling here).
// Tabs get the console's `app` object when they are created (see main.js): state, client,
// reload(), confirm(), prompt(), alert(), openPage(), paintTeamBars(), signOutConsole(), signOutTeam().

import { h } from './dom.js';

export function createTabBar({ state, tabs, bar, container }) {
  const sections = new Map();
  const buttons = new Map();
  let shown = null;

  for (const tab of tabs) {
    const section = h('section', { class: 'tab-section', id: `tab-${tab.id}`, role: 'tabpanel', hidden: true, 'aria-label': tab.label });
    const button = h('button', { type: 'button', class: 'tab', role: 'tab', id: `tab-button-${tab.id}`, dataset: { tab: tab.id } }, tab.label);
    button.addEventListener('click', () => {
      tab.beforeShow?.();
      state.activeTab = tab.id;
      renderTabs();
    });
    sections.set(tab.id, section);
    buttons.set(tab.id, button);
    bar.append(button);
    container.append(section);
    tab.mount(section);
  }

  function renderTabs() {
    const active = tabs.find((t) => t.id === state.activeTab) ?? tabs[0];
    state.activeTab = active.id;
    for (const tab of tabs) {
      const on = tab === active;
      sections.get(tab.id).hidden = !on;
      buttons.get(tab.id).setAttribute('aria-selected', String(on));
      buttons.get(tab.id).classList.toggle('active', on);
    }
    if (shown && shown !== active) shown.hide?.();
    shown = active;
    try {
      active.show?.();
    } catch (err) {
      console.error(`Showing the ${active.id} tab failed:`, err);
    }
  }

  function renderAll() {
    for (const tab of tabs) {
      try {
        tab.render?.();
      } catch (err) {
        console.error(`Drawing the ${tab.id} tab failed:`, err);
      }
    }
    renderTabs();
  }

  return { renderTabs, renderAll };
}
