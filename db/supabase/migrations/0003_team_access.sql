-- Team sign-in and the caller's team. A device signs in with team_login (login name and
-- password, checked against the team's credential verifier) and gets a random token; PostgREST
-- hands every request header to SQL as the request.headers setting, and the token in
-- x-team-token names the caller's team for the row-level policies. Only the SHA-256 of a token
-- is stored. Nothing in tovrik_private is reachable through the API.

create schema if not exists tovrik_private;
revoke all on schema tovrik_private from public;

create table if not exists tovrik_private.team_tokens (
  token_hash text primary key,
  team_id uuid not null references public.map_teams(id) on delete cascade,
  created_at timestamptz not null default now()
);
create index if not exists team_tokens_team on tovrik_private.team_tokens(team_id);

-- Failed sign-ins per login name: after a few, each further attempt waits a delay that doubles.
create table if not exists tovrik_private.login_throttle (
  login_name text primary key,
  failures integer not null default 0,
  blocked_until timestamptz,
  updated_at timestamptz not null default now()
);

-- Credential verifiers: "pbkdf2-sha256$<iterations>$<salt>$<digest>", a PIN's with "pin<n>$" in
-- front; 16-byte salt and 32-byte digest in base64 (the URL-safe alphabet and missing padding
-- are read too). A count outside 1,000 to 10,000,000 is not a verifier.
create or replace function tovrik_private.base64_bytes(text_in text) returns bytea
language plpgsql immutable strict
set search_path = pg_catalog
as $$
declare
  s text := translate(rtrim(text_in, '='), '-_', '+/');
begin
  if s !~ '^[A-Za-z0-9+/]*$' or length(s) % 4 = 1 then
    return null;
  end if;
  return decode(rpad(s, (length(s) + 3) / 4 * 4, '='), 'base64');
end $$;

create or replace function tovrik_private.parse_verifier(
  verifier text, out iterations integer, out salt bytea, out digest bytea)
language plpgsql immutable strict
set search_path = pg_catalog, tovrik_private
as $$
declare
  m text[] := regexp_match(verifier,
    '^(?:pin[4-6]\$)?pbkdf2-sha256\$([1-9][0-9]{3,7})\$([A-Za-z0-9+/_=-]+)\$([A-Za-z0-9+/_=-]+)$');
begin
  if m is null then
    return;
  end if;
  iterations := m[1]::integer;
  salt := base64_bytes(m[2]);
  digest := base64_bytes(m[3]);
  if iterations not between 1000 and 10000000 or length(salt) <> 16 or length(digest) <> 32 then
    iterations := null;
    salt := null;
    digest := null;
  end if;
end $$;

create or replace function tovrik_private.is_verifier(verifier text) returns boolean
language sql immutable strict
set search_path = pg_catalog, tovrik_private
as $$ select (parse_verifier(verifier)).iterations is not null $$;

-- PBKDF2-HMAC-SHA-256, one 32-byte block: the chain of HMACs, XORed together in four 64-bit
-- lanes.
create or replace function tovrik_private.pbkdf2_sha256(secret bytea, salt bytea, iterations integer)
returns bytea
language sql immutable strict
set search_path = pg_catalog, extensions
as $$
  with recursive chain(i, u) as (
    select 1, hmac(salt || '\x00000001'::bytea, secret, 'sha256')
    union all
    select i + 1, hmac(u, secret, 'sha256') from chain where i < iterations
  ), lanes as (
    select bit_xor(('x' || encode(substr(u, 1, 8), 'hex'))::bit(64)::bigint) a,
           bit_xor(('x' || encode(substr(u, 9, 8), 'hex'))::bit(64)::bigint) b,
           bit_xor(('x' || encode(substr(u, 17, 8), 'hex'))::bit(64)::bigint) c,
           bit_xor(('x' || encode(substr(u, 25, 8), 'hex'))::bit(64)::bigint) d
    from chain
  )
  select decode(lpad(to_hex(a), 16, '0') || lpad(to_hex(b), 16, '0') ||
                lpad(to_hex(c), 16, '0') || lpad(to_hex(d), 16, '0'), 'hex')
  from lanes
$$;

create or replace function tovrik_private.matches_verifier(secret text, verifier text) returns boolean
language plpgsql stable
set search_path = pg_catalog, tovrik_private
as $$
declare
  v record;
begin
  if secret is null or secret = '' or verifier is null then
    return false;
  end if;
  v := parse_verifier(verifier);
  if v.iterations is null then
    return false;
  end if;
  return pbkdf2_sha256(convert_to(secret, 'UTF8'), v.salt, v.iterations) = v.digest;
end $$;

-- A team password is stored only as a well-formed verifier (an empty one sets none). Checked for
-- every write from now on; an older row holding a password in clear text does not stop the
-- migration, and never signs in (it is no verifier) until the team is given a new password.
do $$
begin
  if not exists (select 1 from pg_constraint where conname = 'map_teams_password_check') then
    alter table public.map_teams add constraint map_teams_password_check
      check (password = '' or tovrik_private.is_verifier(password)) not valid;
  end if;
end $$;

-- The team of the request's token, while that team is active; null without a valid token.
create or replace function tovrik_private.request_team_id() returns uuid
language plpgsql stable security definer
set search_path = pg_catalog, public, tovrik_private
as $$
declare
  token text := nullif(current_setting('request.headers', true), '')::json ->> 'x-team-token';
  team uuid;
begin
  if token is null or token = '' or length(token) > 200 then
    return null;
  end if;
  select t.team_id into team
  from team_tokens t join map_teams m on m.id = t.team_id
  where t.token_hash = encode(sha256(convert_to(token, 'UTF8')), 'hex') and m.active;
  return team;
end $$;

-- Raised where PostgREST must answer with a given status: it reads the JSON of a
-- SQLSTATE 'PGRST' error as the answer's body and status.
create or replace function tovrik_private.refuse(status integer, code text, message text)
returns void
language plpgsql
set search_path = pg_catalog
as $$
begin
  raise sqlstate 'PGRST' using
    message = json_build_object('code', code, 'message', message, 'details', null, 'hint', null)::text,
    detail = json_build_object('status', status, 'headers', json_build_object())::text;
end $$;

-- Run by PostgREST before every request (db-pre-request): every table and function needs a
-- valid team token, except the sign-in and sign-out functions. Refused as PostgreSQL refuses a
-- missing privilege (42501), which PostgREST answers with 401 for the anonymous key.
create or replace function public.tovrik_check_request() returns void
language plpgsql stable
set search_path = pg_catalog, tovrik_private
as $$
declare
  path text := coalesce(current_setting('request.path', true), '');
  target text := regexp_replace(path, '^.*/', '');
begin
  if current_user not in ('anon', 'authenticated') or path ~ '/rpc/team_log(in|out)$' then
    return;
  end if;
  if request_team_id() is null then
    raise sqlstate '42501' using
      message = case when path ~ '/rpc/' then 'permission denied for function ' else 'permission denied for table ' end || target,
      hint = 'Sign in to a team and send its token in the x-team-token header.';
  end if;
end $$;

-- Without this setting the policies below still show nothing to a caller without a valid token,
-- but answer an empty list rather than the refusal that sends a device back to team login.
do $$
begin
  if exists (select 1 from pg_roles where rolname = 'authenticator') then
    alter role authenticator set pgrst.db_pre_request = 'public.tovrik_check_request';
  end if;
exception when insufficient_privilege then
  raise warning 'could not set pgrst.db_pre_request on the authenticator role; set it to public.tovrik_check_request by hand';
end $$;

-- Sign-in: the name is trimmed and lower-cased, the password checked as typed. One answer
-- (null) for an unknown name, an inactive team and a wrong password. Five failures for one name
-- start a delay that doubles from 1 s up to 5 minutes, answered with 429. A name with failures on
-- record has its attempts checked one at a time (its throttle row stays locked through the slow
-- check), so parallel guesses wait their turn; the devices of a team signing in together
-- without failures are not held up behind each other.
create or replace function public.team_login(p_login_name text, p_password text) returns json
language plpgsql volatile security definer
set search_path = pg_catalog, public, tovrik_private, extensions
set statement_timeout = '30s'
as $$
declare
  login text := lower(btrim(coalesce(p_login_name, ''), E' \t\n\r\f\v'));
  attempt tovrik_private.login_throttle;
  team public.map_teams;
  ok boolean;
  token text;
begin
  if login = '' or coalesce(p_password, '') = '' or length(login) > 200 or length(p_password) > 1024 then
    return null;
  end if;
  delete from login_throttle where updated_at < now() - interval '1 day'
    and (blocked_until is null or blocked_until < now());
  select * into attempt from login_throttle where login_name = login for update;
  if found and attempt.blocked_until is not null and attempt.blocked_until > now() then
    perform refuse(429, 'P0001', 'Too many failed sign-in attempts for this team; wait a moment and try again.');
  end if;

  select * into team from map_teams where login_name = login;
  if found then
    ok := matches_verifier(p_password, team.password) and team.active;
  else
    -- A miss costs as much as a wrong password.
    perform matches_verifier(p_password,
      'pbkdf2-sha256$600000$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=');
    ok := false;
  end if;

  if not ok then
    insert into login_throttle as t (login_name, failures) values (login, 1)
    on conflict (login_name) do update set
      failures = t.failures + 1,
      blocked_until = case when t.failures + 1 >= 5
        then now() + least(interval '1 second' * (2 ^ least(t.failures + 1 - 5, 20)), interval '5 minutes')
        else t.blocked_until end,
      updated_at = now();
    return null;
  end if;

  delete from login_throttle where login_name = login;
  token := 'tvk_' || encode(gen_random_bytes(32), 'hex');
  insert into team_tokens (token_hash, team_id)
    values (encode(sha256(convert_to(token, 'UTF8')), 'hex'), team.id);
  return json_build_object('team_id', team.id, 'team_name', team.name,
                           'login_name', team.login_name, 'token', token);
end $$;

-- Sign-out revokes the token the request carries.
create or replace function public.team_logout() returns void
language plpgsql volatile security definer
set search_path = pg_catalog, tovrik_private
as $$
declare
  token text := nullif(current_setting('request.headers', true), '')::json ->> 'x-team-token';
begin
  if token is not null and token <> '' then
    delete from team_tokens where token_hash = encode(sha256(convert_to(token, 'UTF8')), 'hex');
  end if;
end $$;

-- Deactivating a team signs its devices out.
create or replace function tovrik_private.revoke_tokens_of_inactive_team() returns trigger
language plpgsql security definer
set search_path = pg_catalog, tovrik_private
as $$
begin
  if not new.active then
    delete from team_tokens where team_id = new.id;
  end if;
  return null;
end $$;

create or replace trigger map_teams_deactivated
  after update of active on public.map_teams
  for each row execute function tovrik_private.revoke_tokens_of_inactive_team();

revoke all on all functions in schema tovrik_private from public;
grant usage on schema tovrik_private to anon, authenticated, service_role;
grant execute on function tovrik_private.request_team_id() to anon, authenticated, service_role;
grant execute on function tovrik_private.is_verifier(text) to anon, authenticated, service_role;
grant execute on function tovrik_private.parse_verifier(text) to anon, authenticated, service_role;
grant execute on function tovrik_private.base64_bytes(text) to anon, authenticated, service_role;
grant execute on function tovrik_private.refuse(integer, text, text) to anon, authenticated, service_role;
revoke all on function public.team_login(text, text) from public;
revoke all on function public.team_logout() from public;
revoke all on function public.tovrik_check_request() from public;
grant execute on function public.team_login(text, text) to anon, authenticated, service_role;
grant execute on function public.team_logout() to anon, authenticated, service_role;
grant execute on function public.tovrik_check_request() to anon, authenticated, service_role;
