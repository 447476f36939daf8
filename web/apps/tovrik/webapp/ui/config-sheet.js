// The CONFIG sheet: offline section (sync), GPS section, device sections. Each owner draws into
// its own container; the sheet only opens, closes and tells them it opened.

import { emit, el } from '../page/state.js';

export const isConfigSheetOpen = () => !el('offline-footer').hidden;

export function openConfigSheet() {
  el('offline-footer').hidden = false;
  emit('config-open');
}

export function closeConfigSheet() {
  if (el('offline-footer').hidden) return;
  el('offline-footer').hidden = true;
  emit('config-close');
}

export function wireConfigSheet() {
  el('nav-config-toggle').addEventListener('click', () => (isConfigSheetOpen() ? closeConfigSheet() : openConfigSheet()));
  el('config-close').addEventListener('click', closeConfigSheet);
}
