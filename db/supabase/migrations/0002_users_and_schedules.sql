-- Version 2: team users replace the legacy driver table; route weekdays, service cadence
-- anchors, stop alerts in the published snapshot and simulation flags on the trip log.

create table if not exists public.map_users (
  id uuid primary key default gen_random_uuid(),
  team_id uuid not null references public.map_teams(id),
  name text not null default '',
  role text not null default 'driver' check (role in ('driver', 'office_staff', 'administrator')),
  is_admin boolean not null default false,
  active boolean not null default true,
  phone text default '',
  email text default '',
  pin text default '',
  password text default '',
  notes text default '',
  is_simulator boolean not null default false,
  created_at timestamptz not null default now()
);
create index if not exists map_users_team_name on public.map_users(team_id, name);

alter table public.map_routes add column if not exists weekdays text[] not null default '{}';
alter table public.map_waypoint_services add column if not exists cadence_anchor_date date;
alter table public.map_published_waypoints add column if not exists cadence_anchor_date date;
alter table public.map_published_waypoints add column if not exists alert text not null default '';
alter table public.map_trip_log add column if not exists is_simulation boolean not null default false;
