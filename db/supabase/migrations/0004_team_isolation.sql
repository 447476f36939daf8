-- Team isolation in the database: every team table shows, changes and deletes only the rows of
-- the caller's team (the team of the request's token); a written row gets the caller's team when
-- it names none and is refused when it names another. The pages' own team scoping stays in front
-- of this as a second line.

-- Writes by a signed-in device: team_id defaults to the caller's team; another team's id, and a
-- device-made id that another team's row already holds, are refused the way row-level security
-- refuses a row (42501), with 403 as tovrik-server answers. The operator's own roles pass.
create or replace function tovrik_private.id_held_by_other_team(target regclass, row_id text, team uuid)
returns boolean
language plpgsql stable security definer
set search_path = pg_catalog, public
as $$
declare
  held boolean;
begin
  execute format('select exists (select 1 from %s where id::text = $1 and team_id <> $2)', target)
    into held using row_id, team;
  return held;
end $$;

create or replace function tovrik_private.stamp_team() returns trigger
language plpgsql
set search_path = pg_catalog, tovrik_private
as $$
declare
  caller uuid;
  violation text := 'new row violates row-level security policy for table "' || tg_table_name || '"';
begin
  if current_user not in ('anon', 'authenticated') then
    return new;
  end if;
  caller := request_team_id();
  if caller is null then
    perform refuse(401, '42501', 'permission denied for table ' || tg_table_name);
  end if;
  if tg_op = 'INSERT' and new.team_id is null then
    new.team_id := caller;
  end if;
  if new.team_id is distinct from caller then
    perform refuse(403, '42501', violation);
  end if;
  -- Only tables with device-made ids have this check (and an id column to check).
  if tg_op = 'INSERT' and tg_argv[0] = 'device_id' then
    if id_held_by_other_team(tg_relid::regclass, new.id::text, caller) then
      perform refuse(403, '42501', violation);
    end if;
  end if;
  return new;
end $$;

create or replace function tovrik_private.team_count() returns bigint
language sql stable security definer
set search_path = pg_catalog, public
as $$ select count(*) from map_teams $$;

revoke all on function tovrik_private.id_held_by_other_team(regclass, text, uuid) from public;
revoke all on function tovrik_private.stamp_team() from public;
revoke all on function tovrik_private.team_count() from public;
grant execute on function tovrik_private.id_held_by_other_team(regclass, text, uuid) to anon, authenticated;
grant execute on function tovrik_private.stamp_team() to anon, authenticated;
grant execute on function tovrik_private.team_count() to anon, authenticated;

do $$
declare
  t text;
  team_tables text[] := array[
    'map_users', 'map_trucks', 'map_routes', 'map_driver_routes', 'map_driver_trucks',
    'map_trip_log', 'map_truck_locations', 'map_truck_locations_latest',
    'map_published_waypoints', 'map_customers', 'map_waypoint_pickup_events',
    'map_route_sessions', 'map_waypoints', 'map_waypoint_services', 'map_route_waypoints',
    'map_services', 'map_home_settings', 'map_stop_proof_photos'];
  device_ids text[] := array['map_route_sessions', 'map_truck_locations', 'map_stop_proof_photos'];
begin
  foreach t in array team_tables loop
    execute format('alter table public.%I enable row level security', t);
    execute format('drop policy if exists tovrik_team_rows on public.%I', t);
    execute format('create policy tovrik_team_rows on public.%I for all to anon, authenticated '
                   'using (team_id = (select tovrik_private.request_team_id())) '
                   'with check (team_id = (select tovrik_private.request_team_id()))', t);
    execute format('revoke all on public.%I from anon, authenticated', t);
    execute format('grant all on public.%I to service_role', t);
    if t = 'map_truck_locations_latest' then
      -- Kept by the location trigger; the pages only read it.
      execute format('grant select on public.%I to anon, authenticated', t);
    else
      execute format('grant select, insert, update, delete on public.%I to anon, authenticated', t);
      execute format('create or replace trigger tovrik_stamp_team before insert or update on public.%I '
                     'for each row execute function tovrik_private.stamp_team(%L)',
                     t, case when t = any(device_ids) then 'device_id' else 'team' end);
    end if;
  end loop;
end $$;

-- map_teams: the caller's own row only. Its password verifier is never readable (nor usable in
-- a filter or an order); name, password (a verifier only) and updated_at may be changed.
alter table public.map_teams enable row level security;
drop policy if exists tovrik_own_team on public.map_teams;
create policy tovrik_own_team on public.map_teams for all to anon, authenticated
  using (id = (select tovrik_private.request_team_id()))
  with check (id = (select tovrik_private.request_team_id()));
revoke all on public.map_teams from anon, authenticated;
grant select (id, name, login_name, active, created_at, updated_at) on public.map_teams to anon, authenticated;
grant update (name, password, updated_at) on public.map_teams to anon, authenticated;
grant all on public.map_teams to service_role;

-- The legacy driver table has no team column: it is read only, and only by a signed-in device
-- of a database that holds a single team (the databases it comes from), so no driver or PIN
-- verifier ever crosses between teams.
alter table public.map_drivers enable row level security;
drop policy if exists tovrik_single_team_only on public.map_drivers;
create policy tovrik_single_team_only on public.map_drivers for select to anon, authenticated
  using ((select tovrik_private.request_team_id()) is not null and (select tovrik_private.team_count()) = 1);
revoke all on public.map_drivers from anon, authenticated;
grant select on public.map_drivers to anon, authenticated;
grant all on public.map_drivers to service_role;

-- The server function: closes the caller's open runs whose last activity (start, newest fix,
-- newest pickup) is older than p_idle_hours, at that last activity, as "auto_closed". Answers
-- how many. Runs with the caller's rights, so row-level security keeps it to the caller's team;
-- the operator's roles close every team's.
create or replace function public.map_close_stale_route_sessions(p_idle_hours double precision)
returns integer
language plpgsql volatile
set search_path = pg_catalog, public, tovrik_private
as $$
declare
  closed integer;
begin
  if p_idle_hours is null or p_idle_hours < 0 or p_idle_hours > 24 * 365 * 100 or p_idle_hours = 'NaN' then
    raise sqlstate '22023' using message = 'p_idle_hours must be a number of hours, zero or more';
  end if;
  if current_user in ('anon', 'authenticated') and request_team_id() is null then
    raise sqlstate '42501' using message = 'permission denied for table map_route_sessions';
  end if;
  with activity as (
    select s.id,
           greatest(s.started_at,
                    (select max(l.recorded_at) from map_truck_locations l
                      where l.team_id = s.team_id and l.session_id = s.id),
                    (select max(e.recorded_at) from map_waypoint_pickup_events e
                      where e.team_id = s.team_id and e.session_id = s.id)) as last_at
    from map_route_sessions s
    where s.ended_at is null
  )
  update map_route_sessions s
     set ended_at = a.last_at, end_reason = 'auto_closed'
    from activity a
   where s.id = a.id and s.ended_at is null
     and a.last_at < now() - p_idle_hours * interval '1 hour';
  get diagnostics closed = row_count;
  return closed;
end $$;

revoke all on function public.map_close_stale_route_sessions(double precision) from public;
grant execute on function public.map_close_stale_route_sessions(double precision) to anon, authenticated, service_role;
