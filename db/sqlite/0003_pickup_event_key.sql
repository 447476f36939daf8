-- Version 3: a pickup event may carry a key made on the device when the driver confirms. A write
-- replayed after its answer was lost then finds its row already there and is skipped, so a stop is
-- never recorded (or billed) twice. Older rows have no key; the key is unique within a team.

ALTER TABLE map_waypoint_pickup_events ADD COLUMN client_event_id uuid;
CREATE UNIQUE INDEX map_waypoint_pickup_events_client_key ON map_waypoint_pickup_events(team_id, client_event_id);
