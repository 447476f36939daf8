// The page's single popup slot (`arrival-popup`). The GO gate, route notes and the later stop
// popups all live here; one at a time.

import { page } from '../page/state.js';

const FADE_MS = 300;

export function currentPopup() {
  return document.getElementById('arrival-popup');
}

export function isPopupOpen() {
  return Boolean(currentPopup());
}

// `purpose` is recorded on the element so a later refresh can find its popup.
export function openPopup({ purpose, html, dimmed = true, onBackdrop = null }) {
  currentPopup()?.remove();
  const popup = document.createElement('div');
  popup.id = 'arrival-popup';
  popup.className = `popup-overlay${dimmed ? ' dimmed' : ''}`;
  popup.dataset.purpose = purpose;
  popup.innerHTML = `<div class="popup-card" role="dialog" aria-modal="true">${html}</div>`;
  if (onBackdrop) popup.addEventListener('click', (event) => { if (event.target === popup) onBackdrop(); });
  document.getElementById('popup-slot').append(popup);
  page.popupShown = true;
  return popup;
}

export function closePopup(popup = currentPopup()) {
  if (!popup) return;
  popup.classList.add('fading');
  popup.removeAttribute('id'); // the slot is free at once; the old one fades out
  page.popupShown = false;
  setTimeout(() => popup.remove(), FADE_MS);
}
