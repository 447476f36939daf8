// The run's display list, built once per set of waypoint records (route load, staged reorder)
// rather than at every fix.

import { buildDisplayList } from '../../../../shared/any-order-nav.js';
import { page } from '../page/state.js';

let builtFrom = null;
let list = [];

export function getDisplayList() {
  if (builtFrom !== page.records) {
    builtFrom = page.records;
    list = buildDisplayList(page.records);
  }
  return list;
}

export const cursorEntry = () => getDisplayList()[page.cursor] ?? null;
