// The big round letter cards of the pickers (launcher, admin sign-in).

export function initialLetter(name) {
  const text = String(name ?? '').trim();
  if (!text) return '?';
  return Array.from(text)[0].toUpperCase();
}

export function gridColumns(cardCount) {
  return Math.max(1, Math.min(4, cardCount));
}
