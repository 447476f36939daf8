// The product name drawn as separate letters, one of them lit at a time, round and round.

export const TITLE_STEP_MS = 320;

export function animateTitleLetters(container, stepMs = TITLE_STEP_MS) {
  const letters = Array.from(container?.children ?? []);
  if (letters.length === 0) return () => {};
  let lit = -1;
  const timer = setInterval(() => {
    letters[lit]?.classList.remove('lit');
    lit = (lit + 1) % letters.length;
    letters[lit].classList.add('lit');
  }, stepMs);
  return () => clearInterval(timer);
}
