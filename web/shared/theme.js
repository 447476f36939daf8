// Light, dark or operating-system theme, stored per device. Every page also carries an inline
// copy of the effective-theme choice in its head so the first paint already has the right colours.

export const THEME_STORAGE_KEY = 'tovrik_theme';

const LABELS = { light: 'Light', dark: 'Dark', system: 'Auto' };
const NEXT = { light: 'dark', dark: 'system', system: 'light' };
const DARK_QUERY = '(prefers-color-scheme: dark)';

let systemQuery = null;
let systemListener = null;

export function readThemeMode() {
  try {
    return globalThis.localStorage?.getItem(THEME_STORAGE_KEY) ?? 'light';
  } catch {
    return 'light';
  }
}

// An unrecognised stored mode paints light, as its label says.
export function effectiveTheme(mode, prefersDark) {
  if (mode === 'dark') return 'dark';
  if (mode === 'system') return prefersDark ? 'dark' : 'light';
  return 'light';
}

export function nextThemeMode(mode) {
  return NEXT[mode] ?? 'light';
}

export function themeLabel(mode) {
  return LABELS[mode] ?? 'Light';
}

export function getThemeLabel() {
  return themeLabel(readThemeMode());
}

function paint(theme) {
  const doc = globalThis.document;
  if (!doc) return;
  doc.documentElement.setAttribute('data-theme', theme);
  doc.documentElement.style.colorScheme = `only ${theme}`;
  let meta = doc.querySelector('meta[name="color-scheme"]');
  if (!meta) {
    meta = doc.createElement('meta');
    meta.setAttribute('name', 'color-scheme');
    doc.head.appendChild(meta);
  }
  meta.setAttribute('content', `only ${theme}`);
}

export function applyTheme() {
  const mode = readThemeMode();
  if (systemQuery && systemListener) systemQuery.removeEventListener('change', systemListener);
  systemQuery = null;
  systemListener = null;
  const query = globalThis.matchMedia ? globalThis.matchMedia(DARK_QUERY) : null;
  const theme = effectiveTheme(mode, Boolean(query?.matches));
  paint(theme);
  if (mode === 'system' && query) {
    systemQuery = query;
    systemListener = () => paint(effectiveTheme('system', query.matches));
    query.addEventListener('change', systemListener);
  }
  return theme;
}

// Stores a mode (light, dark or system) and paints it at once.
export function setThemeMode(mode) {
  try {
    globalThis.localStorage?.setItem(THEME_STORAGE_KEY, mode);
  } catch {
    // Storage refused: the theme still changes for this page view.
  }
  applyTheme();
  return mode;
}

export function cycleTheme() {
  return setThemeMode(nextThemeMode(readThemeMode()));
}
