// When to speak a turn, and which installed voice to speak it with. Speech itself is the page's.

export const QUARTER_MILE_M = 0.25 * 1609.344;
export const APPROACH_MIN_M = 12;
export const VOICE_RATE = 0.97;
export const VOICE_PITCH = 1;

// Remembers the manoeuvre last seen ("{leg}-{step}") and whether its approach prompt was spoken.
// decide() gives what to say now: { speak: text, cancel: true } or null.
export class TurnVoice {
  constructor() {
    this.reset();
  }

  reset() {
    this.lastKey = null;
    this.approachSpoken = false;
  }

  decide(legIndex, stepIndex, sentence, metres, voiceOn) {
    if (!sentence || !(stepIndex >= 0)) return null;
    const key = `${legIndex}-${stepIndex}`;
    if (key !== this.lastKey) {
      // A new upcoming manoeuvre means the previous one was just completed: say the new one now.
      const hadKey = this.lastKey !== null;
      this.lastKey = key;
      this.approachSpoken = false;
      return voiceOn && hadKey ? { cancel: true, speak: sentence } : null;
    }
    if (this.approachSpoken || !voiceOn) return null;
    if (metres >= APPROACH_MIN_M && metres <= QUARTER_MILE_M) {
      this.approachSpoken = true;
      return { cancel: true, speak: `In a quarter mile, ${sentence}` };
    }
    return null;
  }
}

const QUALITY = /enhanced|premium|personal|neural|wavenet/;
const MICROSOFT_NAMES = /aria|jenny|guy|sonia|michelle|ryan/;
const APPLE_NAMES = /samantha|aaron|nicky|shelley|flo|tessa|karen|moira|veena/;
const POOR = /compact|robot|zarvox|bad/;

// Score of an installed voice ({ name, lang, localService }); null when it is not English.
export function scoreVoice(voice) {
  const lang = String(voice?.lang ?? '').toLowerCase();
  if (!lang.startsWith('en')) return null;
  const name = String(voice?.name ?? '').toLowerCase();
  let score = 0;
  if (QUALITY.test(name)) score += 150;
  if (voice.localService) score += 45;
  if (name.includes('google') && (lang.includes('english') || lang.includes('en-') || name.includes('english'))) score += 40;
  if (name.includes('microsoft') && MICROSOFT_NAMES.test(name)) score += 35;
  if (APPLE_NAMES.test(name)) score += 28;
  if (name.includes('siri')) score += 20;
  if (POOR.test(name)) score -= 100;
  return score;
}

// The voice named by the driver's saved choice, else the best scored, else the first English,
// else the first one.
export function chooseVoice(voices, savedName = null) {
  const list = Array.isArray(voices) ? voices : [];
  if (list.length === 0) return null;
  if (savedName) {
    const named = list.find((v) => v?.name === savedName);
    if (named) return named;
  }
  let best = null;
  let bestScore = -Infinity;
  for (const v of list) {
    const s = scoreVoice(v);
    if (s !== null && s > bestScore) {
      best = v;
      bestScore = s;
    }
  }
  return best ?? list.find((v) => String(v?.lang ?? '').toLowerCase().startsWith('en')) ?? list[0];
}
