// One toast at a time: a new one replaces the old.

let current = null;

function show(message, { timeout, tone, className, removeAfter }) {
  current?.remove();
  const toast = document.createElement('div');
  toast.className = `driver-toast ${className} tone-${tone === 'err' ? 'err' : 'ok'}`;
  toast.setAttribute('role', 'status');
  toast.textContent = String(message ?? '');
  document.getElementById('toast-slot').append(toast);
  current = toast;
  setTimeout(() => {
    toast.classList.add('fading');
    setTimeout(() => {
      toast.remove();
      if (current === toast) current = null;
    }, removeAfter);
  }, timeout);
  return toast;
}

export function showDriverToast(message, { timeout = 2400, tone = 'ok' } = {}) {
  return show(message, { timeout, tone, className: 'driver-toast-plain', removeAfter: 350 });
}

// Sync and start refusals.
export function showOfflineWarningToast(message) {
  return show(message, { timeout: 6000, tone: 'err', className: 'driver-toast-offline', removeAfter: 400 });
}

// A warning that no longer holds (the route just synced) leaves at once.
export function dismissToast() {
  current?.remove();
  current = null;
}
