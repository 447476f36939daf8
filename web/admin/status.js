// The status line beside an admin action: muted (progress, the default), error or success.

const KINDS = new Set(['muted', 'error', 'success']);

export function setStatus(element, text, kind = 'muted') {
  if (!element) return;
  element.textContent = text ?? '';
  element.dataset.kind = KINDS.has(kind) ? kind : 'muted';
}
