// ARRIVED: a manual arrival for a house far from any road.

import { isCustomerStop, isStopServiced } from '../../../../shared/any-order-nav.js';
import { el, on, page } from '../page/state.js';
import { getDisplayList } from './run-list.js';
import { showArrivalPopup } from './arrival-popup.js';

function manualTarget() {
  const list = getDisplayList();
  const entry = page.cursor >= 0 && page.cursor < list.length ? list[page.cursor] : null;
  return isCustomerStop(entry) && !isStopServiced(entry, page.serviced) ? entry : null;
}

export function updateMarkArrivedVisibility() {
  const button = el('mark-arrived-btn');
  if (button) button.hidden = !(page.routeStarted && manualTarget() && !page.popupShown);
}

export function wireArrivedButton() {
  el('mark-arrived-btn').addEventListener('click', () => {
    const entry = page.routeStarted ? manualTarget() : null;
    if (entry) showArrivalPopup(entry, page.cursor, getDisplayList().length);
  });
  on('route-started', updateMarkArrivedVisibility);
  on('route-loaded', updateMarkArrivedVisibility);
}
