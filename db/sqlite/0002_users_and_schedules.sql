-- Version 2: team users replace the legacy driver table; route weekdays, service cadence
-- anchors, stop alerts in the published snapshot and simulation flags on the trip log.

CREATE TABLE map_users (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  name text NOT NULL DEFAULT '',
  role text NOT NULL DEFAULT 'driver' CHECK (role IN ('driver', 'office_staff', 'administrator')),
  is_admin boolean NOT NULL DEFAULT 0,
  active boolean NOT NULL DEFAULT 1,
  phone text DEFAULT '',
  email text DEFAULT '',
  pin text DEFAULT '',
  password text DEFAULT '',
  notes text DEFAULT '',
  is_simulator boolean NOT NULL DEFAULT 0,
  created_at timestamptz NOT NULL DEFAULT (now_utc())
);
CREATE INDEX map_users_team_name ON map_users(team_id, name);

ALTER TABLE map_routes ADD COLUMN weekdays text_array NOT NULL DEFAULT '[]';
ALTER TABLE map_waypoint_services ADD COLUMN cadence_anchor_date date;
ALTER TABLE map_published_waypoints ADD COLUMN cadence_anchor_date date;
ALTER TABLE map_published_waypoints ADD COLUMN alert text NOT NULL DEFAULT '';
ALTER TABLE map_trip_log ADD COLUMN is_simulation boolean NOT NULL DEFAULT 0;
