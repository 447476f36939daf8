// The route-complete popup, back home with every stop serviced: Done ends the run; BACK leaves
// the run unfinished and goes back to the route list.

import { TOVRIK_VERSION } from '../../../../shared/version.js';
import { escapeHtml } from '../../../../shared/html.js';
import { emit, page } from '../page/state.js';
import { openPopup } from '../ui/popup.js';
import { presentRouteStartPrompt } from '../ui/go-gate.js';
import { completeRoute } from './advance.js';
import { clearPersistedProgress } from './progress.js';
import { removePopupNow } from './arrival-popup.js';
import { updateMarkArrivedVisibility } from './arrived-button.js';
import { endRouteSession } from '../run/route-session.js';

export function showRouteCompletePopup() {
  const popup = openPopup({
    purpose: 'route-complete',
    html: `<h2 class="popup-title">Route complete</h2>
      <p class="popup-text">You're back at <strong>Home</strong>. Tap done when finished.</p>
      <div class="popup-buttons">
        <button type="button" class="popup-button back" data-action="back">BACK</button>
        <button type="button" class="popup-button go" data-action="done">✓ Done</button>
      </div>
      <div class="popup-version">v${escapeHtml(TOVRIK_VERSION)}</div>`,
  });
  popup.querySelector('[data-action="done"]').addEventListener('click', () => {
    removePopupNow();
    emit('simulation-stop');
    completeRoute();
    presentRouteStartPrompt(); // the RESTART gate
  });
  popup.querySelector('[data-action="back"]').addEventListener('click', () => {
    emit('simulation-stop');
    removePopupNow();
    if (page.routeStarted) void endRouteSession('abandoned');
    page.routeStarted = false;
    window.__tovrikRouteActive = false;
    clearPersistedProgress(); // else the next start would go straight to return-home
    window.returnToRouteList();
  });
  updateMarkArrivedVisibility();
  return popup;
}
