// The arrival radius sheet: the target's radius and how it was made, and the driver's bias slider.

import { arrivalBreakdownText, isBiasAdjusted } from '../../../../shared/arrival.js';
import { formatWaypointLabel } from '../../../../shared/driver-route.js';
import { el } from '../page/state.js';
import { ARRIVAL_RULES } from '../../../../shared/stop-arrival.js';
import { arrivalRule, setArrivalRule } from './arrival-check.js';
import { contextOf, geofence, geofenceTarget, getEffectiveArrivalRadiusMeters, setArrivalRadiusBias } from './geofence.js';

const HIDE_AFTER_MS = 280;
const EXPLANATION = {
  [ARRIVAL_RULES.STOP]: 'Arrival waits for the truck to stop. The next stop arrives when the truck stands within this '
    + 'radius of its curb (where the house meets the road, so long driveways work); another stop only when the truck '
    + 'stands right at its curb for about 12 seconds. Driving past never opens a popup. Bias scales the auto radius. '
    + '"Not here" closes a wrong popup without a record.',
  [ARRIVAL_RULES.GEOFENCE]: 'Auto adapts the geofence to stop density, distance from road (long driveways) and current speed. '
    + 'Bias scales the auto value. The bigger the radius, the earlier the arrival popup fires.',
};
const RULE_LABELS = [[ARRIVAL_RULES.STOP, 'When stopped'], [ARRIVAL_RULES.GEOFENCE, 'Geofence']];

let hideTimer = null;
const sheet = () => el('arrival-radius-sheet');
export const isRadiusSheetOpen = () => !sheet().hidden && sheet().classList.contains('open');

function build() {
  sheet().innerHTML = `
    <div class="sheet-head"><strong>Arrival radius</strong>
      <button type="button" class="link-button" data-role="close" aria-label="Close">×</button></div>
    <div class="rule-row" role="radiogroup" aria-label="Arrival rule">${RULE_LABELS.map(([name, label]) =>
      `<button type="button" class="rule-button" role="radio" data-rule="${name}">${label}</button>`).join('')}</div>
    <div class="radius-big" data-role="radius"></div>
    <div class="radius-target" data-role="target"></div>
    <div class="radius-breakdown" data-role="breakdown"></div>
    <div class="radius-slider-row"><span>tighter</span>
      <input type="range" min="50" max="200" step="5" data-role="bias" aria-label="Arrival radius bias">
      <span>looser</span></div>
    <div class="radius-bias" data-role="bias-label"></div>
    <button type="button" class="sheet-button" data-role="reset">Reset to auto</button>
    <p class="radius-explain" data-role="explain"></p>`;
  const q = (r) => sheet().querySelector(`[data-role="${r}"]`);
  q('close').addEventListener('click', closeRadiusSheet);
  for (const button of sheet().querySelectorAll('[data-rule]')) {
    button.addEventListener('click', () => setArrivalRule(button.dataset.rule));
  }
  q('bias').addEventListener('input', (event) => setArrivalRadiusBias(Number(event.target.value) / 100));
  q('reset').addEventListener('click', () => {
    setArrivalRadiusBias(1);
    q('bias').value = '100';
  });
}

export function renderRadiusSheet() {
  if (sheet().hidden) return;
  if (!sheet().firstElementChild) build();
  const q = (r) => sheet().querySelector(`[data-role="${r}"]`);
  const target = geofenceTarget();
  const radius = target ? getEffectiveArrivalRadiusMeters(target) : null;
  q('radius').textContent = target ? `${Math.round(radius)} m` : '-- m';
  q('target').textContent = target ? `to ${formatWaypointLabel(target) || 'next stop'}` : 'no active stop';
  q('breakdown').textContent = arrivalBreakdownText(target ? contextOf(target) : null, geofence.bias, radius);
  const slider = q('bias');
  if (document.activeElement !== slider) slider.value = String(Math.round(geofence.bias * 100));
  q('bias-label').textContent = `Bias ${geofence.bias.toFixed(2)}×`;
  q('reset').disabled = !isBiasAdjusted(geofence.bias);
  for (const button of sheet().querySelectorAll('[data-rule]')) {
    const chosen = button.dataset.rule === arrivalRule.rule;
    button.classList.toggle('selected', chosen);
    button.setAttribute('aria-checked', String(chosen));
  }
  q('explain').textContent = EXPLANATION[arrivalRule.rule];
}

export function openRadiusSheet() {
  clearTimeout(hideTimer);
  sheet().hidden = false;
  renderRadiusSheet();
  requestAnimationFrame(() => sheet().classList.add('open'));
}

export function closeRadiusSheet() {
  sheet().classList.remove('open');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => { sheet().hidden = true; }, HIDE_AFTER_MS);
}

export function wireRadiusSheet() {
  geofence.onRepaint = renderRadiusSheet;
  el('nav-arrive').addEventListener('click', () => (isRadiusSheetOpen() ? closeRadiusSheet() : openRadiusSheet()));
}
