// The changelog, newest first. The first entry is the running release (TOVRIK_VERSION); a release
// adds its entry at the top together with raising the constant. Descriptions are markup of our
// own, inserted as they stand.

export const VERSION_HISTORY = [
  {
    version: '4.184',
    description:
      'Admin console: team and administrator sign-in, per-user passwords, <b>Users</b> and <b>Trucks</b> with PINs, route slots, truck links, GPS port and side cameras, team settings and the database backup.',
  },
];

export function renderVersionHistoryHtml(entries = VERSION_HISTORY) {
  return entries
    .map((entry) => `<div class="version-entry"><b>v${entry.version}</b> - ${entry.description}</div>`)
    .join('');
}
