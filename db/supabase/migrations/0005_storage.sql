-- The two buckets. The Storage API runs its queries on storage.objects under the caller's role
-- with the request headers set, so the same team token decides here.
--   waypoint-photos: public to read through its public URLs; an object may be written, replaced
--     or removed only under the key "<waypoint id>.<jpg|png|webp>" of one of the caller's
--     waypoints.
--   stop-proof-photos: private; every key must start with the caller's team id and "/".

insert into storage.buckets (id, name, public)
values ('waypoint-photos', 'waypoint-photos', true), ('stop-proof-photos', 'stop-proof-photos', false)
on conflict (id) do update set public = excluded.public;

create or replace function tovrik_private.own_waypoint_photo_key(key text) returns boolean
language sql stable security definer
set search_path = pg_catalog, public, tovrik_private
as $$
  select key ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(jpg|png|webp)$'
     and exists (select 1 from map_waypoints w
                 where w.id = split_part(key, '.', 1)::uuid and w.team_id = request_team_id())
$$;

create or replace function tovrik_private.own_proof_key(key text) returns boolean
language sql stable
set search_path = pg_catalog, tovrik_private
as $$ select split_part(key, '/', 1) = request_team_id()::text and key like '%/%' $$;

revoke all on function tovrik_private.own_waypoint_photo_key(text) from public;
revoke all on function tovrik_private.own_proof_key(text) from public;
grant execute on function tovrik_private.own_waypoint_photo_key(text) to anon, authenticated;
grant execute on function tovrik_private.own_proof_key(text) to anon, authenticated;

drop policy if exists tovrik_waypoint_photos_read on storage.objects;
drop policy if exists tovrik_waypoint_photos_insert on storage.objects;
drop policy if exists tovrik_waypoint_photos_update on storage.objects;
drop policy if exists tovrik_waypoint_photos_delete on storage.objects;
drop policy if exists tovrik_proof_photos on storage.objects;

create policy tovrik_waypoint_photos_read on storage.objects for select to anon, authenticated
  using (bucket_id = 'waypoint-photos');
create policy tovrik_waypoint_photos_insert on storage.objects for insert to anon, authenticated
  with check (bucket_id = 'waypoint-photos' and tovrik_private.own_waypoint_photo_key(name));
create policy tovrik_waypoint_photos_update on storage.objects for update to anon, authenticated
  using (bucket_id = 'waypoint-photos' and tovrik_private.own_waypoint_photo_key(name))
  with check (bucket_id = 'waypoint-photos' and tovrik_private.own_waypoint_photo_key(name));
create policy tovrik_waypoint_photos_delete on storage.objects for delete to anon, authenticated
  using (bucket_id = 'waypoint-photos' and tovrik_private.own_waypoint_photo_key(name));
create policy tovrik_proof_photos on storage.objects for all to anon, authenticated
  using (bucket_id = 'stop-proof-photos' and tovrik_private.own_proof_key(name))
  with check (bucket_id = 'stop-proof-photos' and tovrik_private.own_proof_key(name));
