-- A pickup event may carry a key made on the device when the driver confirms. A write replayed
-- after its answer was lost then finds its row already there and is skipped, so a stop is never
-- recorded (or billed) twice. Older rows have no key; the key is unique within a team, and the
-- pages write with on_conflict=team_id,client_event_id and resolution=ignore-duplicates.
alter table public.map_waypoint_pickup_events add column if not exists client_event_id uuid;
create unique index if not exists map_waypoint_pickup_events_client_key
  on public.map_waypoint_pickup_events(team_id, client_event_id);

notify pgrst, 'reload schema';
