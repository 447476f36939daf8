// The NOTES button and its popup (replaces whatever popup is open).

import { escapeHtml } from '../../../../shared/html.js';
import { page } from '../page/state.js';
import { closePopup, openPopup } from './popup.js';

export function showRouteNotesPopup() {
  const popup = openPopup({
    purpose: 'route-notes',
    html: `<h2 class="popup-title"><strong>${escapeHtml(page.routeName || 'Route')}</strong> notes</h2>
      <div class="popup-notes">${escapeHtml(page.routeNotes)}</div>
      <div class="popup-buttons"><button type="button" class="popup-button" data-action="close">CLOSE</button></div>`,
    onBackdrop: () => closePopup(popup),
  });
  popup.querySelector('[data-action="close"]').addEventListener('click', () => closePopup(popup));
}

export function wireRouteNotes() {
  document.getElementById('route-notes-btn').addEventListener('click', showRouteNotesPopup);
}
