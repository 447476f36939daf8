-- Version 1: the tables as older databases have them (before map_users replaced the legacy
-- map_drivers, and before the scheduling and alert columns), the same as tovrik-server's first
-- schema step. Every statement can run again on a database that has it already.

create schema if not exists extensions;
create extension if not exists pgcrypto with schema extensions;

-- Pickup events need a server key that sorts in creation order: the time in milliseconds and a
-- 12-bit fraction of the millisecond lead, random bits follow (the layout of a version 7 UUID).
create or replace function public.tovrik_time_ordered_uuid() returns uuid
language plpgsql volatile
set search_path = pg_catalog, extensions
as $$
declare
  micros bigint := floor(extract(epoch from clock_timestamp()) * 1000000);
  millis bigint := micros / 1000;
  fraction int := ((micros % 1000) * 4096 / 1000)::int;
  tail bytea := gen_random_bytes(8);
begin
  tail := set_byte(tail, 0, (get_byte(tail, 0) & 63) | 128);
  return (lpad(to_hex(millis), 12, '0') || '7' || lpad(to_hex(fraction), 3, '0') || encode(tail, 'hex'))::uuid;
end $$;

create table if not exists public.map_teams (
  id uuid primary key default gen_random_uuid(),
  name text not null default '',
  login_name text not null unique,
  password text not null default '',
  active boolean not null default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz
);

create table if not exists public.map_drivers (
  id uuid primary key default gen_random_uuid(),
  name text not null default '',
  phone text default '',
  pin text default '',
  active boolean not null default true
);

create table if not exists public.map_trucks (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  name text not null default '',
  identifier text,
  vin text default '',
  nysdot text default '',
  make text default '',
  model text default '',
  year text default '',
  notes text default '',
  gps_port text default '',
  gps_baud integer default 9600,
  cam_provider text default 'usb',
  cam_left_device_id text default '',
  cam_right_device_id text default '',
  active boolean not null default true,
  is_simulator boolean not null default false
);
create index if not exists map_trucks_team on public.map_trucks(team_id);

create table if not exists public.map_routes (
  team_id uuid not null references public.map_teams(id),
  route_number integer not null,
  name text default '',
  caption text default '',
  notes text default '',
  is_active boolean not null default false,
  polyline_coords jsonb,
  tile_bbox jsonb,
  osrm_response jsonb,
  created_at timestamptz not null default now(),
  constraint map_routes_team_id_route_number_key unique (team_id, route_number)
);

create table if not exists public.map_driver_routes (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  driver_id uuid not null,
  route_number integer not null,
  position integer
);
create index if not exists map_driver_routes_team on public.map_driver_routes(team_id, driver_id);

create table if not exists public.map_driver_trucks (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  driver_id uuid not null,
  truck_id uuid not null
);
create index if not exists map_driver_trucks_team on public.map_driver_trucks(team_id, driver_id);

create table if not exists public.map_trip_log (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  driver_id uuid,
  truck_id uuid,
  route_number integer,
  created_at timestamptz not null default now()
);

create table if not exists public.map_customers (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  name text not null default '',
  phone text default '',
  email text default '',
  notes text default '',
  active boolean not null default true,
  created_at timestamptz not null default now(),
  constraint map_customers_team_id_id_key unique (team_id, id)
);
create index if not exists map_customers_team_name on public.map_customers(team_id, name, id);

-- Foreign keys between team tables include team_id, so no row can point at another team's row.
create table if not exists public.map_waypoints (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  customer_id uuid not null,
  label text default '',
  address text default '',
  lat double precision,
  lon double precision,
  notes text default '',
  alert text default '',
  active boolean not null default true,
  is_inactive boolean not null default false,
  needs_geocode boolean not null default false,
  seasonal_start_month integer check (seasonal_start_month is null or seasonal_start_month between 1 and 12),
  seasonal_end_month integer check (seasonal_end_month is null or seasonal_end_month between 1 and 12),
  photo_url text default '',
  photo_provider text default '',
  photo_ref text default '',
  photo_attribution text default '',
  photo_captured_at timestamptz,
  photo_status text default 'pending',
  photo_updated_at timestamptz,
  street_view_status text default 'unknown',
  street_view_pano_id text default '',
  street_view_checked_at timestamptz,
  created_at timestamptz not null default now(),
  constraint map_waypoints_team_id_id_key unique (team_id, id),
  constraint map_waypoints_customer_id_address_key unique (customer_id, address),
  constraint map_waypoints_customer_id_fkey foreign key (team_id, customer_id)
    references public.map_customers(team_id, id)
);
create index if not exists map_waypoints_team_created on public.map_waypoints(team_id, created_at, id);

create table if not exists public.map_services (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  name text not null default '',
  color text default '#3b82f6',
  constraint map_services_team_id_id_key unique (team_id, id)
);

create table if not exists public.map_waypoint_services (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  waypoint_id uuid not null,
  service_id uuid not null,
  frequency text default 'weekly',
  cart_count integer default 1 check (cart_count is null or cart_count between 1 and 12),
  gallons_per_cart integer default 30,
  constraint map_waypoint_services_waypoint_id_service_id_key unique (waypoint_id, service_id),
  constraint map_waypoint_services_waypoint_id_fkey foreign key (team_id, waypoint_id)
    references public.map_waypoints(team_id, id) on delete cascade,
  constraint map_waypoint_services_service_id_fkey foreign key (team_id, service_id)
    references public.map_services(team_id, id) on delete cascade
);
create index if not exists map_waypoint_services_team on public.map_waypoint_services(team_id, waypoint_id, service_id);
create index if not exists map_waypoint_services_service on public.map_waypoint_services(team_id, service_id);

create table if not exists public.map_route_waypoints (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  route_number integer not null,
  waypoint_id uuid not null,
  sort_order integer not null default 0,
  constraint map_route_waypoints_waypoint_id_fkey foreign key (team_id, waypoint_id)
    references public.map_waypoints(team_id, id) on delete cascade
);
create index if not exists map_route_waypoints_team on public.map_route_waypoints(team_id, route_number, sort_order, id);
create index if not exists map_route_waypoints_waypoint on public.map_route_waypoints(team_id, waypoint_id);

create table if not exists public.map_home_settings (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null unique references public.map_teams(id),
  name text default 'Home',
  address text default '',
  lat double precision,
  lon double precision,
  notes text default ''
);

create table if not exists public.map_published_waypoints (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  route_number integer not null,
  waypoint_id uuid,
  customer_id uuid,
  address text default '',
  lat double precision,
  lon double precision,
  sort_order integer not null default 0,
  nickname text default '',
  is_home boolean not null default false,
  customer_name text default '',
  service_names text[] default '{}',
  service_colors text[] default '{}',
  frequency text,
  cart_count integer,
  gallons_per_cart integer,
  notes text default '',
  photo_url text not null default '',
  photo_provider text not null default '',
  photo_ref text not null default '',
  photo_attribution text not null default '',
  photo_captured_at timestamptz,
  photo_status text not null default 'pending',
  street_view_status text not null default 'unknown',
  street_view_pano_id text not null default ''
);
create index if not exists map_published_waypoints_team on public.map_published_waypoints(team_id, route_number, sort_order);

create table if not exists public.map_route_sessions (
  id text primary key,
  team_id uuid not null references public.map_teams(id),
  driver_id uuid,
  truck_id uuid,
  route_number integer,
  is_simulation boolean not null default false,
  session_type text default 'normal',
  started_at timestamptz not null default now(),
  ended_at timestamptz,
  end_reason text,
  total_stops_planned integer,
  stops_serviced integer default 0,
  stops_skipped integer default 0,
  total_extra_gallons integer default 0,
  distance_meters integer default 0,
  gps_fix_count integer default 0,
  notes text default '',
  superseded_by_split boolean not null default false
);
create index if not exists map_route_sessions_team_started on public.map_route_sessions(team_id, started_at);
create index if not exists map_route_sessions_open on public.map_route_sessions(team_id, ended_at);

create table if not exists public.map_truck_locations (
  id text primary key,
  team_id uuid not null references public.map_teams(id),
  driver_id uuid,
  truck_id uuid,
  route_number integer,
  lat double precision not null,
  lon double precision not null,
  accuracy_m double precision,
  speed_mps double precision,
  heading_deg double precision,
  recorded_at timestamptz not null default now(),
  session_id text
);
create index if not exists map_truck_locations_session on public.map_truck_locations(team_id, session_id, recorded_at);
create index if not exists map_truck_locations_truck on public.map_truck_locations(team_id, truck_id, recorded_at);
create index if not exists map_truck_locations_recorded on public.map_truck_locations(team_id, recorded_at);

create table if not exists public.map_truck_locations_latest (
  team_id uuid not null references public.map_teams(id),
  truck_id uuid not null,
  driver_id uuid,
  route_number integer,
  lat double precision,
  lon double precision,
  recorded_at timestamptz,
  speed_mps double precision,
  heading_deg double precision,
  primary key (team_id, truck_id)
);

-- The newest fix per truck follows every location write, in the same transaction. The function
-- runs as its owner: the pages may read the latest table but never write it.
create or replace function public.tovrik_keep_latest_location() returns trigger
language plpgsql security definer
set search_path = pg_catalog, public
as $$
begin
  if new.truck_id is null then
    return null;
  end if;
  insert into public.map_truck_locations_latest as latest
    (team_id, truck_id, driver_id, route_number, lat, lon, recorded_at, speed_mps, heading_deg)
  values (new.team_id, new.truck_id, new.driver_id, new.route_number, new.lat, new.lon,
          new.recorded_at, new.speed_mps, new.heading_deg)
  on conflict (team_id, truck_id) do update set
    driver_id = excluded.driver_id, route_number = excluded.route_number, lat = excluded.lat,
    lon = excluded.lon, recorded_at = excluded.recorded_at, speed_mps = excluded.speed_mps,
    heading_deg = excluded.heading_deg
  where excluded.recorded_at >= latest.recorded_at or latest.recorded_at is null;
  return null;
end $$;

create or replace trigger map_truck_locations_latest_upkeep
  after insert or update on public.map_truck_locations
  for each row execute function public.tovrik_keep_latest_location();

create table if not exists public.map_waypoint_pickup_events (
  id uuid primary key default public.tovrik_time_ordered_uuid(),
  team_id uuid not null references public.map_teams(id),
  route_number integer,
  published_waypoint_id uuid,
  waypoint_id uuid,
  customer_id uuid,
  driver_id uuid,
  truck_id uuid,
  session_id text,
  pickup_outcome text default 'collected',
  extra_cans double precision default 0 check (extra_cans is null or extra_cans between 0 and 9999),
  extra_gallons integer default 0 check (extra_gallons is null or extra_gallons between 0 and 9999),
  note text default '',
  recorded_at timestamptz not null default now(),
  original_session_id text,
  created_at timestamptz not null default now()
);
create index if not exists map_waypoint_pickup_events_session on public.map_waypoint_pickup_events(team_id, session_id, recorded_at);
create index if not exists map_waypoint_pickup_events_customer on public.map_waypoint_pickup_events(team_id, customer_id);

create table if not exists public.map_stop_proof_photos (
  id text primary key,
  team_id uuid not null references public.map_teams(id),
  waypoint_id uuid,
  customer_id uuid,
  session_id text,
  pickup_event_id uuid,
  side text not null check (side in ('left', 'right')),
  storage_path text,
  captured_at timestamptz not null default now(),
  replaced_at timestamptz,
  driver_id uuid,
  truck_id uuid,
  admin_note text default '',
  image_expired_at timestamptz
);
create index if not exists map_stop_proof_photos_customer on public.map_stop_proof_photos(team_id, customer_id, captured_at);
create index if not exists map_stop_proof_photos_due on public.map_stop_proof_photos(captured_at) where storage_path is not null;
