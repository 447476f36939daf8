-- Proof-image retention: a proof row with an image, not yet expired, captured at or before
-- now - 30 days, loses its image: the object leaves the "stop-proof-photos" bucket and the row
-- gets storage_path null and image_expired_at now; the row and its admin_note stay. Only an
-- object under the row's own team folder is removed. A signed-in device may run it for its own
-- team (as on tovrik-server); the operator's roles and pg_cron run it for every team.
-- Answers {scanned, deleted, expired, errors}.
create or replace function public.map_purge_expired_proof_images() returns json
language plpgsql volatile security definer
set search_path = pg_catalog, public, tovrik_private
as $$
declare
  caller uuid;
  due record;
  scanned integer := 0;
  deleted integer := 0;
  expired integer := 0;
  removed integer;
  changed integer;
  errors json[] := '{}';
begin
  if current_setting('role', true) in ('anon', 'authenticated') then
    caller := request_team_id();
    if caller is null then
      raise sqlstate '42501' using message = 'permission denied for table map_stop_proof_photos';
    end if;
  end if;
  -- The Storage API's guard against deleting object rows by hand; this job is meant to.
  perform set_config('storage.allow_delete_query', 'true', true);
  for due in
    select id, team_id, storage_path from map_stop_proof_photos
    where storage_path is not null and image_expired_at is null
      and captured_at <= now() - interval '30 days'
      and (caller is null or team_id = caller)
    order by captured_at
    for update skip locked
  loop
    scanned := scanned + 1;
    begin
      if split_part(due.storage_path, '/', 1) = due.team_id::text then
        delete from storage.objects where bucket_id = 'stop-proof-photos' and name = due.storage_path;
        get diagnostics removed = row_count;
        deleted := deleted + removed;
      end if;
      update map_stop_proof_photos set storage_path = null, image_expired_at = now()
      where id = due.id and image_expired_at is null;
      get diagnostics changed = row_count;
      expired := expired + changed;
    exception when others then
      errors := errors || json_build_object('id', due.id, 'message', sqlerrm);
    end;
  end loop;
  return json_build_object('scanned', scanned, 'deleted', deleted, 'expired', expired,
                           'errors', array_to_json(errors));
end $$;

revoke all on function public.map_purge_expired_proof_images() from public;
grant execute on function public.map_purge_expired_proof_images() to anon, authenticated, service_role;

-- Daily at 03:17 UTC where the project has pg_cron; without it, call the function from any
-- scheduler (see the operator notes).
do $$
begin
  if exists (select 1 from pg_extension where extname = 'pg_cron') then
    perform cron.schedule('tovrik-proof-image-retention', '17 3 * * *',
                          'select public.map_purge_expired_proof_images()');
  end if;
end $$;

-- PostgREST reads its settings and the schema again (a no-op where nothing listens).
notify pgrst, 'reload config';
notify pgrst, 'reload schema';
