-- Version 1: the tables as older databases have them (before map_users replaced the legacy
-- map_drivers, and before the scheduling and alert columns). Kept as the first step so a
-- lagging database can be reproduced with --migrate-to 1.
-- Declared types carry the wire type: uuid, text, integer, double, boolean, timestamptz, date,
-- jsonb, text_array (JSON array text). Times are stored as fixed-width UTC texts
-- (YYYY-MM-DDTHH:MM:SS.ffffff+00:00) so text order is time order.

CREATE TABLE map_teams (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  name text NOT NULL DEFAULT '',
  login_name text NOT NULL UNIQUE,
  password text NOT NULL DEFAULT '',
  active boolean NOT NULL DEFAULT 1,
  created_at timestamptz NOT NULL DEFAULT (now_utc()),
  updated_at timestamptz
);

CREATE TABLE map_drivers (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  name text NOT NULL DEFAULT '',
  phone text DEFAULT '',
  pin text DEFAULT '',
  active boolean NOT NULL DEFAULT 1
);

CREATE TABLE map_trucks (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  name text NOT NULL DEFAULT '',
  identifier text,
  vin text DEFAULT '',
  nysdot text DEFAULT '',
  make text DEFAULT '',
  model text DEFAULT '',
  year text DEFAULT '',
  notes text DEFAULT '',
  gps_port text DEFAULT '',
  gps_baud integer DEFAULT 9600,
  cam_provider text DEFAULT 'usb',
  cam_left_device_id text DEFAULT '',
  cam_right_device_id text DEFAULT '',
  active boolean NOT NULL DEFAULT 1,
  is_simulator boolean NOT NULL DEFAULT 0
);
CREATE INDEX map_trucks_team ON map_trucks(team_id);

CREATE TABLE map_routes (
  team_id uuid NOT NULL REFERENCES map_teams(id),
  route_number integer NOT NULL,
  name text DEFAULT '',
  caption text DEFAULT '',
  notes text DEFAULT '',
  is_active boolean NOT NULL DEFAULT 0,
  polyline_coords jsonb,
  tile_bbox jsonb,
  osrm_response jsonb,
  created_at timestamptz NOT NULL DEFAULT (now_utc()),
  UNIQUE (team_id, route_number)
);

CREATE TABLE map_driver_routes (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  driver_id uuid NOT NULL,
  route_number integer NOT NULL,
  position integer
);
CREATE INDEX map_driver_routes_team ON map_driver_routes(team_id, driver_id);

CREATE TABLE map_driver_trucks (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  driver_id uuid NOT NULL,
  truck_id uuid NOT NULL
);
CREATE INDEX map_driver_trucks_team ON map_driver_trucks(team_id, driver_id);

CREATE TABLE map_trip_log (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  driver_id uuid,
  truck_id uuid,
  route_number integer,
  created_at timestamptz NOT NULL DEFAULT (now_utc())
);

CREATE TABLE map_customers (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  name text NOT NULL DEFAULT '',
  phone text DEFAULT '',
  email text DEFAULT '',
  notes text DEFAULT '',
  active boolean NOT NULL DEFAULT 1,
  created_at timestamptz NOT NULL DEFAULT (now_utc()),
  UNIQUE (team_id, id)
);
CREATE INDEX map_customers_team_name ON map_customers(team_id, name, id);

CREATE TABLE map_waypoints (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  customer_id uuid NOT NULL,
  label text DEFAULT '',
  address text DEFAULT '',
  lat double,
  lon double,
  notes text DEFAULT '',
  alert text DEFAULT '',
  active boolean NOT NULL DEFAULT 1,
  is_inactive boolean NOT NULL DEFAULT 0,
  needs_geocode boolean NOT NULL DEFAULT 0,
  seasonal_start_month integer CHECK (seasonal_start_month IS NULL OR seasonal_start_month BETWEEN 1 AND 12),
  seasonal_end_month integer CHECK (seasonal_end_month IS NULL OR seasonal_end_month BETWEEN 1 AND 12),
  photo_url text DEFAULT '',
  photo_provider text DEFAULT '',
  photo_ref text DEFAULT '',
  photo_attribution text DEFAULT '',
  photo_captured_at timestamptz,
  photo_status text DEFAULT 'pending',
  photo_updated_at timestamptz,
  street_view_status text DEFAULT 'unknown',
  street_view_pano_id text DEFAULT '',
  street_view_checked_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT (now_utc()),
  UNIQUE (team_id, id),
  CONSTRAINT map_waypoints_customer_id_address_key UNIQUE (customer_id, address),
  CONSTRAINT map_waypoints_customer_id_fkey FOREIGN KEY (team_id, customer_id)
    REFERENCES map_customers(team_id, id)
);
CREATE INDEX map_waypoints_team_created ON map_waypoints(team_id, created_at, id);

CREATE TABLE map_services (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  name text NOT NULL DEFAULT '',
  color text DEFAULT '#3b82f6',
  UNIQUE (team_id, id)
);

CREATE TABLE map_waypoint_services (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  waypoint_id uuid NOT NULL,
  service_id uuid NOT NULL,
  frequency text DEFAULT 'weekly',
  cart_count integer DEFAULT 1 CHECK (cart_count IS NULL OR cart_count BETWEEN 1 AND 12),
  gallons_per_cart integer DEFAULT 30,
  CONSTRAINT map_waypoint_services_waypoint_id_service_id_key UNIQUE (waypoint_id, service_id),
  CONSTRAINT map_waypoint_services_waypoint_id_fkey FOREIGN KEY (team_id, waypoint_id)
    REFERENCES map_waypoints(team_id, id) ON DELETE CASCADE,
  CONSTRAINT map_waypoint_services_service_id_fkey FOREIGN KEY (team_id, service_id)
    REFERENCES map_services(team_id, id) ON DELETE CASCADE
);
CREATE INDEX map_waypoint_services_team ON map_waypoint_services(team_id, waypoint_id, service_id);
CREATE INDEX map_waypoint_services_service ON map_waypoint_services(team_id, service_id);

CREATE TABLE map_route_waypoints (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  route_number integer NOT NULL,
  waypoint_id uuid NOT NULL,
  sort_order integer NOT NULL DEFAULT 0,
  CONSTRAINT map_route_waypoints_waypoint_id_fkey FOREIGN KEY (team_id, waypoint_id)
    REFERENCES map_waypoints(team_id, id) ON DELETE CASCADE
);
CREATE INDEX map_route_waypoints_team ON map_route_waypoints(team_id, route_number, sort_order, id);
CREATE INDEX map_route_waypoints_waypoint ON map_route_waypoints(team_id, waypoint_id);

CREATE TABLE map_home_settings (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL UNIQUE REFERENCES map_teams(id),
  name text DEFAULT 'Home',
  address text DEFAULT '',
  lat double,
  lon double,
  notes text DEFAULT ''
);

CREATE TABLE map_published_waypoints (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  route_number integer NOT NULL,
  waypoint_id uuid,
  customer_id uuid,
  address text DEFAULT '',
  lat double,
  lon double,
  sort_order integer NOT NULL DEFAULT 0,
  nickname text DEFAULT '',
  is_home boolean NOT NULL DEFAULT 0,
  customer_name text DEFAULT '',
  service_names text_array DEFAULT '[]',
  service_colors text_array DEFAULT '[]',
  frequency text,
  cart_count integer,
  gallons_per_cart integer,
  notes text DEFAULT '',
  photo_url text NOT NULL DEFAULT '',
  photo_provider text NOT NULL DEFAULT '',
  photo_ref text NOT NULL DEFAULT '',
  photo_attribution text NOT NULL DEFAULT '',
  photo_captured_at timestamptz,
  photo_status text NOT NULL DEFAULT 'pending',
  street_view_status text NOT NULL DEFAULT 'unknown',
  street_view_pano_id text NOT NULL DEFAULT ''
);
CREATE INDEX map_published_waypoints_team ON map_published_waypoints(team_id, route_number, sort_order);

CREATE TABLE map_route_sessions (
  id text PRIMARY KEY NOT NULL,
  team_id uuid NOT NULL REFERENCES map_teams(id),
  driver_id uuid,
  truck_id uuid,
  route_number integer,
  is_simulation boolean NOT NULL DEFAULT 0,
  session_type text DEFAULT 'normal',
  started_at timestamptz NOT NULL DEFAULT (now_utc()),
  ended_at timestamptz,
  end_reason text,
  total_stops_planned integer,
  stops_serviced integer DEFAULT 0,
  stops_skipped integer DEFAULT 0,
  total_extra_gallons integer DEFAULT 0,
  distance_meters integer DEFAULT 0,
  gps_fix_count integer DEFAULT 0,
  notes text DEFAULT '',
  superseded_by_split boolean NOT NULL DEFAULT 0
);
CREATE INDEX map_route_sessions_team_started ON map_route_sessions(team_id, started_at);
CREATE INDEX map_route_sessions_open ON map_route_sessions(team_id, ended_at);

CREATE TABLE map_truck_locations (
  id text PRIMARY KEY NOT NULL,
  team_id uuid NOT NULL REFERENCES map_teams(id),
  driver_id uuid,
  truck_id uuid,
  route_number integer,
  lat double NOT NULL,
  lon double NOT NULL,
  accuracy_m double,
  speed_mps double,
  heading_deg double,
  recorded_at timestamptz NOT NULL DEFAULT (now_utc()),
  session_id text
);
CREATE INDEX map_truck_locations_session ON map_truck_locations(team_id, session_id, recorded_at);
CREATE INDEX map_truck_locations_truck ON map_truck_locations(team_id, truck_id, recorded_at);
CREATE INDEX map_truck_locations_recorded ON map_truck_locations(team_id, recorded_at);

CREATE TABLE map_truck_locations_latest (
  team_id uuid NOT NULL REFERENCES map_teams(id),
  truck_id uuid NOT NULL,
  driver_id uuid,
  route_number integer,
  lat double,
  lon double,
  recorded_at timestamptz,
  speed_mps double,
  heading_deg double,
  PRIMARY KEY (team_id, truck_id)
);

-- The newest fix per truck follows every location write, in the same transaction.
CREATE TRIGGER map_truck_locations_latest_on_insert AFTER INSERT ON map_truck_locations
WHEN NEW.truck_id IS NOT NULL
BEGIN
  INSERT INTO map_truck_locations_latest
    (team_id, truck_id, driver_id, route_number, lat, lon, recorded_at, speed_mps, heading_deg)
  VALUES (NEW.team_id, NEW.truck_id, NEW.driver_id, NEW.route_number, NEW.lat, NEW.lon,
          NEW.recorded_at, NEW.speed_mps, NEW.heading_deg)
  ON CONFLICT (team_id, truck_id) DO UPDATE SET
    driver_id = excluded.driver_id, route_number = excluded.route_number, lat = excluded.lat,
    lon = excluded.lon, recorded_at = excluded.recorded_at, speed_mps = excluded.speed_mps,
    heading_deg = excluded.heading_deg
  WHERE excluded.recorded_at >= map_truck_locations_latest.recorded_at
     OR map_truck_locations_latest.recorded_at IS NULL;
END;

CREATE TRIGGER map_truck_locations_latest_on_update AFTER UPDATE ON map_truck_locations
WHEN NEW.truck_id IS NOT NULL
BEGIN
  INSERT INTO map_truck_locations_latest
    (team_id, truck_id, driver_id, route_number, lat, lon, recorded_at, speed_mps, heading_deg)
  VALUES (NEW.team_id, NEW.truck_id, NEW.driver_id, NEW.route_number, NEW.lat, NEW.lon,
          NEW.recorded_at, NEW.speed_mps, NEW.heading_deg)
  ON CONFLICT (team_id, truck_id) DO UPDATE SET
    driver_id = excluded.driver_id, route_number = excluded.route_number, lat = excluded.lat,
    lon = excluded.lon, recorded_at = excluded.recorded_at, speed_mps = excluded.speed_mps,
    heading_deg = excluded.heading_deg
  WHERE excluded.recorded_at >= map_truck_locations_latest.recorded_at
     OR map_truck_locations_latest.recorded_at IS NULL;
END;

CREATE TABLE map_waypoint_pickup_events (
  id uuid PRIMARY KEY NOT NULL DEFAULT (gen_time_ordered_uuid()),
  team_id uuid NOT NULL REFERENCES map_teams(id),
  route_number integer,
  published_waypoint_id uuid,
  waypoint_id uuid,
  customer_id uuid,
  driver_id uuid,
  truck_id uuid,
  session_id text,
  pickup_outcome text DEFAULT 'collected',
  extra_cans double DEFAULT 0 CHECK (extra_cans IS NULL OR extra_cans BETWEEN 0 AND 9999),
  extra_gallons integer DEFAULT 0 CHECK (extra_gallons IS NULL OR extra_gallons BETWEEN 0 AND 9999),
  note text DEFAULT '',
  recorded_at timestamptz NOT NULL DEFAULT (now_utc()),
  original_session_id text,
  created_at timestamptz NOT NULL DEFAULT (now_utc())
);
CREATE INDEX map_waypoint_pickup_events_session ON map_waypoint_pickup_events(team_id, session_id, recorded_at);
CREATE INDEX map_waypoint_pickup_events_customer ON map_waypoint_pickup_events(team_id, customer_id);

CREATE TABLE map_stop_proof_photos (
  id text PRIMARY KEY NOT NULL,
  team_id uuid NOT NULL REFERENCES map_teams(id),
  waypoint_id uuid,
  customer_id uuid,
  session_id text,
  pickup_event_id uuid,
  side text NOT NULL CHECK (side IN ('left', 'right')),
  storage_path text,
  captured_at timestamptz NOT NULL DEFAULT (now_utc()),
  replaced_at timestamptz,
  driver_id uuid,
  truck_id uuid,
  admin_note text DEFAULT '',
  image_expired_at timestamptz
);
CREATE INDEX map_stop_proof_photos_customer ON map_stop_proof_photos(team_id, customer_id, captured_at);
CREATE INDEX map_stop_proof_photos_due ON map_stop_proof_photos(captured_at) WHERE storage_path IS NOT NULL;

-- Server-only tables (never served over REST: only map_* tables are).
CREATE TABLE server_meta (
  key text PRIMARY KEY NOT NULL,
  value text NOT NULL
);

CREATE TABLE server_team_tokens (
  token_hash text PRIMARY KEY NOT NULL,
  team_id uuid NOT NULL REFERENCES map_teams(id),
  created_at timestamptz NOT NULL DEFAULT (now_utc())
);

CREATE TABLE server_objects (
  bucket text NOT NULL,
  name text NOT NULL,
  id uuid NOT NULL DEFAULT (gen_random_uuid()),
  team_id uuid,
  content_type text NOT NULL DEFAULT 'application/octet-stream',
  cache_control text NOT NULL DEFAULT 'max-age=3600',
  size integer NOT NULL DEFAULT 0,
  created_at timestamptz NOT NULL DEFAULT (now_utc()),
  updated_at timestamptz NOT NULL DEFAULT (now_utc()),
  PRIMARY KEY (bucket, name)
);
