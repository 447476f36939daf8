// _persistArrivalPickupEvent: the confirmed popup becomes one pickup row, written through the one
// run-data path; the stop joins the serviced set at once (a crash before the advance then restores
// it as done). The row's device key is made here, at confirmation, so every resend of this
// confirmation is the same row to the data service.

import { pickupPayloadFromArrivalState, readArrivalUiStateFromElement } from '../../../../shared/arrival-hooks.js';
import { stopIdentity } from '../../../../shared/any-order-nav.js';
import { newUuid } from '../../../../shared/gps-recording.js';
import { PICKUP_EVENTS_TABLE } from '../../../../shared/driver-events.js';
import { page } from '../page/state.js';
import { currentPopup } from '../ui/popup.js';
import { _flushOrQueue } from '../run/run-data.js';
import { notePickup } from '../run/route-session.js';

export async function persistArrivalPickupEvent(stop, popup) {
  try {
    if (!popup || currentPopup() !== popup) return;
    const row = pickupPayloadFromArrivalState(readArrivalUiStateFromElement(popup), {
      waypoint: stop,
      identity: { route_number: page.flags?.routeNumber ?? page.routeNumber, driver_id: page.flags?.driverId, truck_id: page.flags?.truckId },
      sessionId: window.__tovrikSessionId ?? null,
      clientEventId: newUuid(),
    });
    const id = stopIdentity(stop);
    await _flushOrQueue(PICKUP_EVENTS_TABLE, row);
    if (id !== null && !stop.isReturnHome) page.serviced.add(id);
    notePickup(row);
  } catch (err) {
    console.error('Pickup event persist threw:', err);
  }
}
