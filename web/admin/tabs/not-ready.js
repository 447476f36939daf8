// The frame of a tab whose tools come in a later release: it shows and says so, never fails.

import { h } from '../dom.js';

export function createNotReadyTab(id, label, purpose) {
  return {
    id,
    label,
    notReady: true,
    mount(section) {
      section.append(
        h('div', { class: 'tab-head' }, h('h2', {}, label)),
        h('div', { class: 'not-ready-panel' }, h('p', {}, purpose), h('p', { class: 'hint' }, `${label} is not ready in this release.`)),
      );
    },
  };
}
