// A truck's side-camera configuration: which provider, and which device is left and which right.
// Both shapes are read (camel-case fields or the map_trucks columns; camel case wins).

export const CAM_PROVIDERS = ['usb', 'mock'];

function pick(config, camel, column) {
  const value = config?.[camel] ?? config?.[column];
  return value === null || value === undefined ? '' : String(value).trim();
}

export function normalizeTruckCamConfig(config) {
  const provider = pick(config, 'provider', 'cam_provider').toLowerCase();
  return {
    provider: CAM_PROVIDERS.includes(provider) ? provider : 'usb',
    leftDeviceId: pick(config, 'leftDeviceId', 'cam_left_device_id'),
    rightDeviceId: pick(config, 'rightDeviceId', 'cam_right_device_id'),
  };
}

export function truckCamColumnsFromConfig(config) {
  const { provider, leftDeviceId, rightDeviceId } = normalizeTruckCamConfig(config);
  return { cam_provider: provider, cam_left_device_id: leftDeviceId, cam_right_device_id: rightDeviceId };
}

export function usbDeviceIdsFromConfig(config) {
  const { leftDeviceId, rightDeviceId } = normalizeTruckCamConfig(config);
  return { left: leftDeviceId, right: rightDeviceId };
}
