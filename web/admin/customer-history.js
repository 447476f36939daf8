// A saved customer's recent pickups and stop proofs, each loaded once per customer per page.

import { extraGallonsLast30Days, formatShortDate, formatShortDateTime, pickupBadge } from '../shared/customer-view.js';
import { TABLES } from './state.js';
import { h } from './dom.js';
import { setStatus } from './status.js';

const PROOF_BUCKET = 'stop-proof-photos';
const SIGNED_URL_SECONDS = 3600;

async function loadPickups(client, customerId) {
  const { data, error } = await client
    .from('map_waypoint_pickup_events')
    .select('route_number, extra_gallons, extra_cans, pickup_outcome, note, recorded_at')
    .eq('customer_id', customerId)
    .order('recorded_at', { ascending: false })
    .limit(50);
  if (error) throw error;
  return data ?? [];
}

async function loadProofs(client, customerId) {
  const { data, error } = await client
    .from(TABLES.stopProofPhotos)
    .select('*')
    .eq('customer_id', customerId)
    .order('captured_at', { ascending: false })
    .limit(80);
  if (error) throw error;
  const rows = data ?? [];
  await Promise.all(rows.map(async (row) => {
    if (!row.storage_path || row.image_expired_at) return;
    const signed = await client.storage.from(PROOF_BUCKET).createSignedUrl(row.storage_path, SIGNED_URL_SECONDS);
    if (!signed.error) row.signedUrl = signed.data?.signedUrl ?? null;
  }));
  return rows;
}

// cache: state.pickupEventsByCustomer or state.proofPhotosByCustomer; each entry a promise.
function cached(cache, customerId, load) {
  cache[customerId] ??= load().catch((err) => {
    delete cache[customerId];
    throw err;
  });
  return cache[customerId];
}

export function pickupsPanel({ client, state, customerId }) {
  const body = h('div', { class: 'panel-body' }, 'Loading…');
  const total = h('span', { class: 'hint' });
  cached(state.pickupEventsByCustomer, customerId, () => loadPickups(client, customerId))
    .then((events) => {
      total.textContent = `30-day extra: ${extraGallonsLast30Days(events)} gal`;
      if (!events.length) {
        body.replaceChildren(h('p', { class: 'hint' }, 'No pickup events recorded yet.'));
        return;
      }
      body.replaceChildren(h('ul', { class: 'history' }, events.slice(0, 20).map((e) =>
        h('li', {}, `${formatShortDate(e.recorded_at)} `, h('span', { class: 'muted' }, `Rt ${e.route_number ?? '?'}`), ' ',
          h('span', { class: `badge${e.pickup_outcome === 'nothing_out' ? ' warn' : ''}` }, pickupBadge(e)),
          e.note ? ` · ${e.note}` : ''))));
    })
    .catch(() => body.replaceChildren(h('p', { class: 'error' }, 'Failed to load.')));
  return h('div', { class: 'history-panel pickups' }, h('div', { class: 'panel-head' }, h('strong', {}, 'Recent pickups'), ' ', total), body);
}

export function proofsPanel({ client, state, customerId, waypointsById }) {
  const body = h('div', { class: 'panel-body' }, 'Loading…');
  cached(state.proofPhotosByCustomer, customerId, () => loadProofs(client, customerId))
    .then((rows) => {
      if (!rows.length) {
        body.replaceChildren(h('p', { class: 'hint' }, 'No proof photos yet. Drivers capture with the Photo key (toast only — they cannot browse proofs).'));
        return;
      }
      body.replaceChildren(h('ul', { class: 'history' }, rows.map((row) => {
        const waypoint = waypointsById.get(String(row.waypoint_id));
        const note = h('input', { type: 'text', class: 'proof-note', value: row.admin_note ?? '', 'aria-label': 'Admin note' });
        const status = h('span', { class: 'status', role: 'status' });
        const save = async () => {
          const text = note.value.trim();
          const { error } = await client.from(TABLES.stopProofPhotos).update({ admin_note: text }).eq('id', row.id);
          if (error) {
            setStatus(status, `Proof note failed: ${error.message}`, 'error');
            return;
          }
          row.admin_note = text;
          setStatus(status, 'Proof note saved.', 'success');
        };
        return h('li', { class: 'proof-row', dataset: { proofId: String(row.id) } },
          h('span', {}, `${formatShortDateTime(row.captured_at)} · ${row.side ?? ''} · ${waypoint?.label || waypoint?.address || 'Stop'}`),
          row.signedUrl
            ? h('a', { href: row.signedUrl, target: '_blank', rel: 'noopener' }, h('img', { src: row.signedUrl, alt: 'Stop proof', class: 'proof-thumb' }))
            : h('span', { class: 'muted' }, 'Image expired (30-day retention)'),
          h('label', { class: 'proof-note-field' }, 'Admin note ', note),
          h('button', { type: 'button', class: 'small', onclick: () => void save() }, 'Save note'),
          status);
      })));
    })
    .catch(() => body.replaceChildren(h('p', { class: 'error' }, 'Stop proofs are unavailable right now.')));
  return h('div', { class: 'history-panel proofs' },
    h('div', { class: 'panel-head' }, h('strong', {}, 'Stop proofs'), ' ', h('span', { class: 'hint' }, 'Admin only · images auto-delete after 30 days')),
    body);
}
