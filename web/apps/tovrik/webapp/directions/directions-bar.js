// updateDirections: the next manoeuvre, the one after it, the ETA and the next stop in the
// directions bar, then the turn voice.

import { escapeHtml } from '../../../../shared/html.js';
import { formatWaypointLabel } from '../../../../shared/driver-route.js';
import { computeDirections } from '../../../../shared/route-directions.js';
import { formatDistance, formatEta, formatThenLine } from '../../../../shared/turn-text.js';
import { el, page, setText } from '../page/state.js';
import { currentLeg, nav, targetRecord } from './nav-state.js';
import { maybeSpeakTurnVoice } from './turn-speech.js';

let face = null; // 'default' or the last texts written, so an unchanged bar is not rewritten

function showBar() {
  const bar = el('directions-bar');
  if (bar?.hidden) bar.hidden = false;
}

function setHtml(id, html) {
  const node = el(id);
  if (node && node.innerHTML !== html) node.innerHTML = html;
}

function defaultFace() {
  showBar();
  if (face === 'default') return;
  face = 'default';
  setText('directions-icon', '↑');
  setText('directions-text', 'Ready');
  setText('directions-then', '');
  setText('directions-eta', '');
  const first = page.records[0];
  setText('directions-nextstop', first ? `Next: ${formatWaypointLabel(first) || 'Home'} • --` : 'Next: --');
}

export function updateDirections() {
  const position = page.lastPosition;
  const legIndex = currentLeg();
  const d = page.routeStarted && position
    ? computeDirections(page.routeData, legIndex, position[0], position[1], nav.lastSpeed)
    : null;
  if (!d) {
    defaultFace();
    return;
  }
  showBar();
  face = 'live';
  setText('directions-icon', d.icon);
  setHtml('directions-text', `In <span class="directions-accent">${escapeHtml(formatDistance(d.metres))}</span>, ${escapeHtml(d.text)}`);
  setText('directions-then', d.then ? formatThenLine(d.then.icon, d.then.text, d.then.metres) : '');
  maybeSpeakTurnVoice(d.legIndex, d.stepIndex, d.text, d.metres);
  try {
    setText('directions-eta', d.etaS === null ? '' : `ETA ${formatEta(d.etaS)}`);
    const target = targetRecord();
    const label = (target && formatWaypointLabel(target)) || 'Next stop';
    setText('directions-nextstop', `Next: ${label} • ${formatDistance(d.remainingM)}`);
  } catch (err) {
    console.warn('[driver] next stop text:', err);
  }
}
