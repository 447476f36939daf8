// The sidebar toggle: over the map in a narrow window, beside it in a wide one.

import { el } from '../page/state.js';
import { getMap } from '../map/driven-map.js';

const NARROW_PX = 768;
const REMEASURE_MS = 320;
const narrow = () => window.innerWidth <= NARROW_PX;

function remeasure() {
  setTimeout(() => {
    getMap()?.resize();
    window.dispatchEvent(new Event('tovrik-layout-changed')); // the simulation panel re-measures
  }, REMEASURE_MS);
}

export function toggleSidebar() {
  const shell = document.body;
  if (narrow()) shell.classList.toggle('sidebar-open');
  else {
    shell.classList.toggle('sidebar-hidden');
    remeasure();
  }
}

export function collapseSidebar() {
  if (narrow()) document.body.classList.remove('sidebar-open');
  else if (!document.body.classList.contains('sidebar-hidden')) {
    document.body.classList.add('sidebar-hidden');
    remeasure();
  }
}

export function wireSidebar() {
  el('nav-menu-toggle').addEventListener('click', toggleSidebar);
  el('sidebar-toggle').addEventListener('click', toggleSidebar);
  document.addEventListener('click', (event) => {
    if (!narrow() || !document.body.classList.contains('sidebar-open')) return;
    if (el('sidebar').contains(event.target) || event.target.closest('#sidebar-toggle, #nav-menu-toggle')) return;
    document.body.classList.remove('sidebar-open');
  });
  let wasNarrow = narrow();
  window.addEventListener('resize', () => {
    if (narrow() === wasNarrow) return;
    wasNarrow = narrow();
    document.body.classList.remove(wasNarrow ? 'sidebar-hidden' : 'sidebar-open');
    if (!wasNarrow) remeasure();
  });
}
