// The Trucks tab: the vehicles, with the hardware settings the driver app reads on the truck
// (serial GPS port and speed, left and right side cameras). An accordion list like Users.

import { invoke, isDesktopHost } from '../../shared/host.js';
import { normalizePorts, showPortPicker } from '../../shared/gps.js';
import { activePill } from '../../shared/admin-users.js';
import { baudFieldValue, truckDetail, truckDriversSubtitle, truckRowFromForm, validateTruckForm } from '../../shared/admin-trucks.js';
import { normalizeTruckCamConfig } from '../../shared/truck-cam-config.js';
import { enumerateUvcVideoInputs, persistableCamDeviceId, pickCamDevice } from '../../shared/cam-config-ui.js';
import { TABLES } from '../state.js';
import { h } from '../dom.js';
import { setStatus } from '../status.js';
import { field, listRow, pill } from './forms.js';

const canEnumerateCameras = () => typeof globalThis.navigator?.mediaDevices?.enumerateDevices === 'function';

export function createTrucksTab(app) {
  const { state, client } = app;
  let list;
  let status;

  function openTruck(truck) {
    if (String(state.selectedTruckId) === String(truck.id)) return;
    state.selectedTruckId = truck.id;
    setStatus(status, '');
    renderTruckList();
  }

  function closeForm() {
    state.selectedTruckId = null;
    renderTruckList();
  }

  function renderTruckList() {
    const rows = state.trucks.map((truck) => {
      const open = String(state.selectedTruckId) === String(truck.id);
      const row = listRow({
        title: truck.name ?? '',
        titleDetail: truckDetail(truck),
        subtitle: truckDriversSubtitle(truck.id, state),
        pill: pill(activePill(truck)),
        open,
        onOpen: () => openTruck(truck),
        dataset: { truckId: String(truck.id) },
      });
      return open ? [row, renderTruckDetail(truck)] : [row];
    });
    const top = state.selectedTruckId === 'new' ? [renderTruckDetail(null)] : [];
    const empty = state.trucks.length === 0 && !top.length ? [h('p', { class: 'empty' }, 'No trucks yet.')] : [];
    list.replaceChildren(...top, ...rows.flat(), ...empty);
  }

  function renderTruckDetail(truck) {
    const cam = normalizeTruckCamConfig(truck ?? {});
    const text = (name, value, attrs = {}) => h('input', { type: 'text', name, value: value ?? '', autocomplete: 'off', ...attrs });
    const port = text('gps_port', truck?.gps_port, { placeholder: 'e.g. COM3 or /dev/ttyUSB0' });
    const baud = h('input', { type: 'number', name: 'gps_baud', min: '300', step: '1', value: baudFieldValue(truck) });
    const provider = h(
      'select',
      { name: 'cam_provider' },
      h('option', { value: 'usb', selected: cam.provider === 'usb' }, 'USB / UVC (desk + truck)'),
      h('option', { value: 'mock', selected: cam.provider === 'mock' }, 'Mock (no hardware)'),
    );
    const left = text('cam_left_device_id', cam.leftDeviceId);
    const right = text('cam_right_device_id', cam.rightDeviceId);
    const formStatus = h('p', { class: 'status', role: 'status' });

    const detectPorts = h('button', { type: 'button', class: 'detect-ports', hidden: !isDesktopHost() }, 'Detect ports...');
    detectPorts.addEventListener('click', async () => {
      try {
        const ports = normalizePorts(await invoke('list_serial_ports'));
        if (ports.length === 0) {
          setStatus(formStatus, 'No serial ports detected on this machine.', 'error');
          return;
        }
        const picked = await showPortPicker({ ports, savedPort: port.value.trim() || null, title: 'Pick GPS port for this truck' });
        if (!picked) return;
        port.value = picked;
        setStatus(formStatus, `Port set to ${picked}. Save to persist.`, 'success');
      } catch (err) {
        setStatus(formStatus, `Detect failed: ${err?.message ?? err}`, 'error');
      }
    });

    const detectCameras = h('button', { type: 'button', class: 'detect-cameras', hidden: !canEnumerateCameras() }, 'Detect cameras...');
    detectCameras.addEventListener('click', async () => {
      try {
        setStatus(formStatus, 'Scanning USB / UVC cameras…');
        const found = await enumerateUvcVideoInputs(navigator.mediaDevices);
        if (found.permission === 'denied') {
          setStatus(formStatus, 'Camera permission denied on this machine.', 'error');
          return;
        }
        if (found.videos.length === 0) {
          setStatus(formStatus, found.error || 'No UVC cameras detected on this machine.', 'error');
          return;
        }
        let picked = false;
        const leftPick = await pickCamDevice(found.videos, left.value.trim(), 'Left camera for this truck', 'left');
        if (leftPick) {
          left.value = persistableCamDeviceId(leftPick);
          picked = true;
        }
        const rightPick = await pickCamDevice(found.videos, right.value.trim(), 'Right camera for this truck', 'right');
        if (rightPick) {
          right.value = persistableCamDeviceId(rightPick);
          picked = true;
        }
        if (picked) {
          provider.value = 'usb';
          setStatus(formStatus, 'Cameras set. Save Truck to persist L/R ids.', 'success');
        } else {
          setStatus(formStatus, 'Detect cancelled.');
        }
      } catch (err) {
        setStatus(formStatus, `Detect cameras failed: ${err?.message ?? err}`, 'error');
      }
    });

    const form = h(
      'form',
      { class: 'detail-form', id: 'truck-form', novalidate: true },
      h('div', { class: 'form-grid' },
        field('Name', text('name', truck?.name)),
        field('VIN', text('vin', truck?.vin, { placeholder: 'Vehicle ID number' })),
        field('NYSDOT', text('nysdot', truck?.nysdot, { placeholder: 'NYSDOT number' })),
        field('Make', text('make', truck?.make)),
        field('Model', text('model', truck?.model)),
        field('Year', text('year', truck?.year)),
        field('Notes', h('textarea', { name: 'notes', rows: 2 }, truck?.notes ?? ''), null, 'wide'),
      ),
      h('fieldset', { class: 'hardware' },
        h('legend', {}, 'GPS'),
        h('p', { class: 'hint' }, 'The driver app reads NMEA from the truck’s serial GPS on this port, so set it once per truck.'),
        h('div', { class: 'form-grid' }, field('GPS COM port', port, detectPorts), field('GPS baud', baud)),
      ),
      h('fieldset', { class: 'hardware' },
        h('legend', {}, 'Side cameras'),
        h('p', { class: 'hint' }, 'Side cameras are wired USB/UVC devices identified by a stable device id (the browser’s device id or a Windows USB device instance path). Drivers can also set them from the driver app’s configuration screen.'),
        h('div', { class: 'form-grid' }, field('Cam provider', provider), field('Left USB device id', left), field('Right USB device id', right)),
        detectCameras,
      ),
      formStatus,
      h('div', { class: 'form-actions' },
        h('button', { type: 'submit', class: 'primary' }, 'Save Truck'),
        truck ? h('button', { type: 'button', class: 'danger', onclick: () => void deleteTruck(truck) }, 'Delete') : null,
        h('button', { type: 'button', onclick: closeForm }, 'BACK'),
      ),
    );
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const f = form.elements;
      void saveTruck(truck, {
        name: f.name.value, vin: f.vin.value, nysdot: f.nysdot.value, make: f.make.value, model: f.model.value,
        year: f.year.value, notes: f.notes.value, gpsPort: port.value, gpsBaud: baud.value,
        camProvider: provider.value, camLeftDeviceId: left.value, camRightDeviceId: right.value,
      });
    });
    if (!truck) setTimeout(() => form.elements.name.focus(), 0);
    return form;
  }

  async function saveTruck(truck, form) {
    const problem = validateTruckForm(form);
    if (problem) {
      setStatus(status, problem, 'error');
      return;
    }
    setStatus(status, 'Saving...');
    const row = truckRowFromForm(form);
    const trucks = client.from(TABLES.trucks);
    const saved = truck ? await trucks.update(row).eq('id', truck.id).select('id') : await trucks.insert(row).select('id');
    const id = saved.data?.[0]?.id;
    if (saved.error || id == null) {
      setStatus(status, `Save failed: ${saved.error?.message ?? 'the truck was not found'}`, 'error');
      return;
    }
    state.selectedTruckId = id;
    await app.reload();
    setStatus(status, 'Truck saved.', 'success');
  }

  async function deleteTruck(truck) {
    if (!app.confirm('Delete this truck?')) return;
    const { error } = await client.from(TABLES.trucks).delete().eq('id', truck.id);
    if (!error) await client.from(TABLES.driverTrucks).delete().eq('truck_id', truck.id);
    state.selectedTruckId = null;
    await app.reload();
  }

  return {
    id: 'trucks',
    label: 'Trucks',
    mount(section) {
      status = h('p', { class: 'status', id: 'trucks-status', role: 'status' });
      list = h('div', { class: 'accordion', id: 'truck-list' });
      const add = h('button', { type: 'button', class: 'primary', id: 'new-truck' }, '+ New Truck');
      add.addEventListener('click', () => {
        state.selectedTruckId = 'new';
        setStatus(status, '');
        renderTruckList();
      });
      section.append(h('div', { class: 'tab-head' }, h('h2', {}, 'Trucks'), add), status, list);
    },
    render: renderTruckList,
  };
}
