// Finding the cameras of this machine and choosing one for a side of the truck. The listing
// rules are pure; pickCamDevice draws a modal when a document exists.

const trimmed = (value) => String(value ?? '').trim();

export function listVideoInputsFromEnumerate(devices) {
  return (devices ?? [])
    .filter((d) => d && d.kind === 'videoinput')
    .map((d) => ({ deviceId: trimmed(d.deviceId), groupId: trimmed(d.groupId), label: trimmed(d.label), kind: 'videoinput' }))
    .filter((d) => d.deviceId !== '' || d.label !== '');
}

export function videoInputDisplayLabel(device) {
  const label = trimmed(device?.label);
  if (label) return label;
  const id = trimmed(device?.deviceId);
  if (id.length > 10) return `Camera ${id.slice(0, 8)}…`;
  if (id) return `Camera ${id}`;
  return 'Camera';
}

// A Windows device instance path in the label survives origin changes of browser device ids.
export function persistableCamDeviceId(device) {
  const match = /USB\\[^ )]*/i.exec(trimmed(device?.label));
  return match ? match[0] : trimmed(device?.deviceId);
}

function isRefusal(err) {
  return err?.name === 'NotAllowedError' || err?.name === 'PermissionDeniedError';
}

// { ok, permission, videos, error }. Opening a stream first makes the device labels readable.
export async function enumerateUvcVideoInputs(mediaDevices) {
  if (!mediaDevices || typeof mediaDevices.enumerateDevices !== 'function') {
    return { ok: false, permission: 'unavailable', videos: [], error: 'MediaDevices not available' };
  }
  const access = typeof mediaDevices.getUserMedia === 'function';
  if (access) {
    try {
      const stream = await mediaDevices.getUserMedia({ video: true, audio: false });
      for (const track of stream.getTracks()) track.stop();
    } catch (err) {
      let videos = [];
      try {
        videos = listVideoInputsFromEnumerate(await mediaDevices.enumerateDevices());
      } catch {
        // nothing more to list
      }
      return { ok: false, permission: isRefusal(err) ? 'denied' : 'error', videos, error: String(err?.message ?? err) };
    }
  }
  try {
    const videos = listVideoInputsFromEnumerate(await mediaDevices.enumerateDevices());
    return { ok: true, permission: access ? 'granted' : 'unavailable', videos, error: null };
  } catch (err) {
    return { ok: false, permission: 'error', videos: [], error: String(err?.message ?? err) };
  }
}

function node(doc, tag, className, text) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// A modal list of cameras; resolves to the chosen video or null.
export function pickCamDevice(videos, selectedId = '', title = 'Choose camera', side = '') {
  const list = videos ?? [];
  if (list.length === 0) return Promise.resolve(null);
  const doc = globalThis.document;
  if (!doc) return Promise.resolve(list[0]);
  return new Promise((resolve) => {
    const backdrop = node(doc, 'div', 'cam-picker-backdrop');
    const box = node(doc, 'div', 'cam-picker');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-label', title);
    const close = node(doc, 'button', 'cam-picker-close', '×');
    close.type = 'button';
    close.setAttribute('aria-label', 'Close');
    const help = node(doc, 'p', 'cam-picker-help', `Wired USB/UVC only. Pick the ${side ? `${side} ` : ''}Arducam (or other UVC) for this truck.`);
    const entries = node(doc, 'div', 'cam-picker-list');
    const finish = (value) => {
      backdrop.remove();
      resolve(value);
    };
    for (const video of list) {
      const id = persistableCamDeviceId(video);
      const entry = node(doc, 'button', 'cam-picker-entry');
      entry.type = 'button';
      entry.append(node(doc, 'strong', '', videoInputDisplayLabel(video)), node(doc, 'small', '', id));
      if (selectedId && trimmed(selectedId) === id) {
        entry.classList.add('saved');
        entry.append(node(doc, 'small', 'cam-picker-saved', 'saved'));
      }
      entry.addEventListener('click', () => finish(video));
      entries.append(entry);
    }
    const cancel = node(doc, 'button', 'cam-picker-cancel', 'Cancel');
    cancel.type = 'button';
    close.addEventListener('click', () => finish(null));
    cancel.addEventListener('click', () => finish(null));
    backdrop.addEventListener('click', (event) => {
      if (event.target === backdrop) finish(null);
    });
    box.append(close, node(doc, 'h2', '', title), help, entries, cancel);
    backdrop.append(box);
    doc.body.append(backdrop);
    entries.querySelector('button')?.focus();
  });
}
