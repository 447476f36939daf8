// A fix that asks the host for a detour holds its changes to the map until the detour's line is
// written (at most HOLD_MS): the next frame then shows the truck, the camera and the new line at
// once. Without it the fix's own frame comes first, and with software-drawn frames of 40-80 ms
// the host's answer waits behind it and the line comes a frame later still.

const HOLD_MS = 120;

let hold = null; // { changes: Map<key, () => void> }

// Holds until `until` settles or `maxMs` pass; a hold already running is kept.
export function holdMapChanges(until, maxMs = HOLD_MS) {
  if (hold) return;
  const current = { changes: new Map() };
  hold = current;
  const release = () => {
    if (hold !== current) return;
    hold = null;
    clearTimeout(timer);
    for (const change of current.changes.values()) change();
  };
  const timer = setTimeout(release, maxMs);
  Promise.resolve(until).then(release, release);
}

// Runs `change` now, or when the hold ends; a later change under the same key replaces an
// earlier one (each sets the whole state it touches).
export function changeMap(key, change) {
  if (hold) hold.changes.set(key, change);
  else change();
}
