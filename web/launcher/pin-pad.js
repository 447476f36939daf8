// The PIN pad inside a driver card: one dot per digit, screen keys, and a check shortly after
// the last digit so the driver sees the last dot fill before the answer.

export const PIN_CHECK_DELAY_MS = 180;
export const PIN_MESSAGE_MS = 1500;
const DELETE = 'delete';

export function createPinPad({ driverName, length, verify, onMatch }) {
  const element = document.createElement('div');
  element.className = 'pin-pad';
  element.setAttribute('role', 'group');
  element.setAttribute('aria-label', `PIN for ${driverName}`);

  const dotsRow = document.createElement('div');
  dotsRow.className = 'pin-dots';
  const dots = Array.from({ length }, () => {
    const dot = document.createElement('span');
    dot.className = 'pin-dot';
    dotsRow.appendChild(dot);
    return dot;
  });

  const error = document.createElement('p');
  error.className = 'pin-error';
  error.setAttribute('role', 'alert');

  const keys = document.createElement('div');
  keys.className = 'pin-keys';
  for (const key of ['1', '2', '3', '4', '5', '6', '7', '8', '9', '', '0', DELETE]) {
    if (key === '') {
      keys.appendChild(document.createElement('span'));
      continue;
    }
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'pin-key';
    if (key === DELETE) {
      button.textContent = '⌫';
      button.setAttribute('aria-label', 'Delete');
    } else {
      button.textContent = key;
    }
    button.addEventListener('click', () => (key === DELETE ? removeDigit() : addDigit(key)));
    keys.appendChild(button);
  }
  element.append(dotsRow, error, keys);

  let digits = '';
  let checking = false;
  let closed = false;
  let messageTimer = null;
  let checkTimer = null;

  function paintDots() {
    dots.forEach((dot, i) => dot.classList.toggle('filled', i < digits.length));
  }

  function addDigit(digit) {
    if (closed || checking || digits.length >= length) return;
    digits += digit;
    paintDots();
    if (digits.length === length) {
      checking = true;
      checkTimer = setTimeout(check, PIN_CHECK_DELAY_MS);
    }
  }

  function removeDigit() {
    if (closed || checking || digits.length === 0) return;
    digits = digits.slice(0, -1);
    paintDots();
  }

  async function check() {
    let match = false;
    try {
      match = await verify(digits);
    } catch (err) {
      console.error('PIN check failed:', err);
    }
    if (closed) return;
    if (match) {
      onMatch();
      return;
    }
    digits = '';
    checking = false;
    paintDots();
    error.textContent = 'Incorrect PIN';
    clearTimeout(messageTimer);
    messageTimer = setTimeout(() => {
      error.textContent = '';
    }, PIN_MESSAGE_MS);
  }

  return {
    element,
    // A key from the physical keyboard; true when the pad used it.
    handleKey(event) {
      if (event.metaKey || event.ctrlKey || event.altKey) return false;
      if (/^[0-9]$/.test(event.key)) {
        addDigit(event.key);
        return true;
      }
      if (event.key === 'Backspace' || event.key === 'Delete') {
        removeDigit();
        return true;
      }
      return false;
    },
    close() {
      closed = true;
      clearTimeout(messageTimer);
      clearTimeout(checkTimer);
      element.remove();
    },
  };
}
