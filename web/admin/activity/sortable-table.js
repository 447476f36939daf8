// A table whose column heads sort it (nextSortState), with the state told to assistive technology.

import { h } from '../dom.js';
import { nextSortState, sortRows } from '../../shared/dashboard.js';

// columns: [{ key, label, type, get(row), cell(row) }]; onRow(row) opens a row (click, Enter, Space).
export function createSortableTable({ id, columns, sort, onRow, empty }) {
  let current = { ...sort };
  let rows = [];
  const table = h('table', { class: 'data-table', id });
  const wrap = h('div', { class: 'table-wrap' }, table);

  function draw() {
    if (!rows.length) {
      wrap.replaceChildren(h('p', { class: 'empty' }, empty));
      return;
    }
    const getters = Object.fromEntries(columns.map((c) => [c.key, c.get]));
    const sorted = sortRows(rows, { ...current, getters });
    const head = columns.map((c) => {
      const on = current.key === c.key;
      const button = h('button', { type: 'button', class: 'sort-head', onclick: () => {
        current = nextSortState(current, c.key, c.type);
        draw();
      } }, c.label, on ? (current.dir === 'asc' ? ' ▲' : ' ▼') : '');
      return h('th', { 'aria-sort': on ? (current.dir === 'asc' ? 'ascending' : 'descending') : 'none', dataset: { key: c.key } }, button);
    });
    const body = sorted.map((row) => {
      const tr = h('tr', { tabindex: '0', class: 'clickable' }, ...columns.map((c) => h('td', { class: c.type === 'number' ? 'num' : '' }, c.cell ? c.cell(row) : String(c.get(row) ?? ''))));
      tr.addEventListener('click', () => onRow(row));
      tr.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onRow(row);
        }
      });
      return tr;
    });
    table.replaceChildren(h('thead', {}, h('tr', {}, head)), h('tbody', {}, body));
    wrap.replaceChildren(table);
  }

  return {
    element: wrap,
    setRows(next) {
      rows = next ?? [];
      draw();
    },
  };
}
