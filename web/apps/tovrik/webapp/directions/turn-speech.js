// Spoken turn prompts through the platform's speech synthesis, the VOICE/MUTE button and the
// voice choice ("tovrik_voice", "tovrik_voice_name").

import { TurnVoice, VOICE_PITCH, VOICE_RATE, chooseVoice } from '../../../../shared/turn-voice.js';
import { el } from '../page/state.js';

const VOICE_KEY = 'tovrik_voice';
const VOICE_NAME_KEY = 'tovrik_voice_name';

const turns = new TurnVoice();
let voiceOn = false;
let chosenVoice = null;

const synth = () => globalThis.speechSynthesis ?? null;

function readStored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function pickVoice() {
  const s = synth();
  if (!s?.getVoices) return;
  chosenVoice = chooseVoice(s.getVoices(), readStored(VOICE_NAME_KEY));
}

function paintButton() {
  const button = el('voice-toggle');
  if (!button) return;
  button.textContent = voiceOn ? 'VOICE' : 'MUTE';
  button.classList.toggle('active', voiceOn);
  button.setAttribute('aria-pressed', String(voiceOn));
}

export function wireVoice() {
  voiceOn = readStored(VOICE_KEY) === '1';
  paintButton();
  el('voice-toggle')?.addEventListener('click', () => {
    voiceOn = !voiceOn;
    try {
      localStorage.setItem(VOICE_KEY, voiceOn ? '1' : '0');
    } catch {
      // the choice then lasts for this page only
    }
    if (!voiceOn) synth()?.cancel();
    paintButton();
  });
  const s = synth();
  if (s) {
    pickVoice();
    s.addEventListener?.('voiceschanged', pickVoice);
  }
}

function speak(text) {
  const s = synth();
  if (!s || typeof globalThis.SpeechSynthesisUtterance !== 'function') return;
  const utterance = new globalThis.SpeechSynthesisUtterance(text);
  utterance.rate = VOICE_RATE;
  utterance.pitch = VOICE_PITCH;
  if (chosenVoice) utterance.voice = chosenVoice;
  s.speak(utterance);
}

export function maybeSpeakTurnVoice(legIndex, stepIndex, sentence, metres) {
  const s = synth();
  if (!s) return;
  const say = turns.decide(legIndex, stepIndex, sentence, metres, voiceOn);
  if (!say) return;
  if (say.cancel) s.cancel();
  speak(say.speak);
}

// At route start and completion: the next manoeuvre is new again, and nothing is left speaking.
export function resetVoice() {
  turns.reset();
  synth()?.cancel();
}
