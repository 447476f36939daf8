// "v" toggles the version history, except while typing.

import { renderVersionHistoryHtml } from '../../../../shared/version-history.js';
import { el } from '../page/state.js';

function typing(target) {
  if (!(target instanceof Element)) return false;
  if (target.isContentEditable) return true;
  if (target.tagName === 'TEXTAREA' || target.tagName === 'SELECT') return true;
  return target.tagName === 'INPUT' && !['button', 'checkbox', 'radio', 'submit', 'reset', 'range'].includes(target.type);
}

export function toggleVersionPanel() {
  const panel = el('version-panel');
  if (panel.hidden && !el('version-content').hasChildNodes()) el('version-content').innerHTML = renderVersionHistoryHtml();
  panel.hidden = !panel.hidden;
}

export function wireVersionPanel() {
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'v' && event.key !== 'V') return;
    if (event.ctrlKey || event.metaKey || event.altKey || typing(event.target)) return;
    toggleVersionPanel();
  });
}
