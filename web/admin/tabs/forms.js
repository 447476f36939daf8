// Pieces shared by the accordion tabs: a labelled field, a list row and its pill.

import { h } from '../dom.js';

export function field(label, control, extra = null, cls = '') {
  return h('div', { class: `field ${cls}`.trim() }, h('label', {}, h('span', { class: 'field-label' }, label), control), extra);
}

export function pill(text) {
  return h('span', { class: `pill ${text === 'Active' ? 'on' : 'off'}` }, text);
}

// One row of an accordion list; a click (or Enter) opens it.
export function listRow({ title, titleDetail = '', subtitle, pill: pillEl, open, locked = false, onOpen, dataset }) {
  return h(
    'button',
    { type: 'button', class: `list-row${open ? ' open' : ''}`, 'aria-expanded': open ? 'true' : 'false', dataset, onclick: onOpen },
    h('span', { class: 'row-main' },
      h('span', { class: 'row-title' }, title, titleDetail ? h('span', { class: 'row-detail' }, ` ${titleDetail}`) : null, locked ? h('span', { class: 'lock', title: 'Opens after its password' }, 'password') : null),
      h('span', { class: 'row-sub' }, subtitle),
    ),
    pillEl,
  );
}
