// Runs the pages' queries against PostgreSQL the way PostgREST does: one transaction per
// request, the anonymous role, the request headers, path and method in the request.* settings,
// the db-pre-request function first, then the query. The builder takes the supabase-js calls
// the isolation suite makes and answers { data, error, status, count } as supabase-js would;
// errors carry PostgREST's code and status (42501 is 401 for the anonymous key, a SQLSTATE
// 'PGRST' error brings its own).

const IDENT = /^[a-z_][a-z0-9_]*$/;

function ident(name) {
  if (!IDENT.test(name)) throw new Error(`not a column or table name: ${name}`);
  return `"${name}"`;
}

export function literal(value) {
  if (value === null || value === undefined) return 'null';
  const text = typeof value === 'object' ? JSON.stringify(value) : String(value);
  return `'${text.replaceAll("'", "''")}'`;
}

const STATUS = { 42501: 401, 23505: 409, 23503: 409, '42P01': 404, 42883: 404, 57014: 500 };

function parseError(stderr) {
  const m = stderr.match(/ERROR:\s+([0-9A-Z]{5}): (.*)/);
  if (!m) return { status: 500, error: { code: 'XX000', message: stderr.trim() } };
  const detail = stderr.match(/^DETAIL:\s+(.*)$/m)?.[1] ?? null;
  const hint = stderr.match(/^HINT:\s+(.*)$/m)?.[1] ?? null;
  if (m[1] === 'PGRST') {
    const body = JSON.parse(m[2]);
    return { status: JSON.parse(detail).status, error: body };
  }
  return { status: STATUS[m[1]] ?? 400, error: { code: m[1], message: m[2], details: detail, hint } };
}

// One request: `query` answers one line of text (JSON) or nothing.
export async function request(pg, { token, path, method, query }) {
  const headers = token ? { 'x-team-token': token } : {};
  const script = [
    '\\set VERBOSITY verbose',
    'begin;',
    'set local role anon;',
    '\\o /dev/null',
    `select set_config('request.headers', ${literal(headers)}, true), set_config('request.path', ${literal(path)}, true),`,
    `  set_config('request.method', ${literal(method)}, true), set_config('request.jwt.claims', '{"role":"anon"}', true);`,
    'select public.tovrik_check_request();',
    '\\o',
    `${query};`,
    'commit;',
  ].join('\n');
  const r = await pg.session(script);
  if (/ERROR:/.test(r.stderr)) return { data: null, count: null, ...parseError(r.stderr) };
  const out = r.stdout.trim();
  return { data: out === '' ? null : JSON.parse(out), error: null, status: 200, count: null };
}

class Builder {
  constructor(pg, token, table) {
    Object.assign(this, { pg, token, table, op: 'select', filters: [], orders: [], returning: null });
  }

  select(columns = '*', { count, head } = {}) {
    if (this.op === 'select') {
      this.columns = columns;
      this.count = count;
      this.head = head;
    } else {
      this.returning = columns;
    }
    return this;
  }

  insert(rows) { return Object.assign(this, { op: 'insert', rows: [].concat(rows) }); }
  upsert(rows, { onConflict = 'id', ignoreDuplicates = false } = {}) {
    return Object.assign(this, { op: 'upsert', rows: [].concat(rows), onConflict, ignoreDuplicates });
  }
  update(values) { return Object.assign(this, { op: 'update', values }); }
  delete() { return Object.assign(this, { op: 'delete' }); }

  eq(column, value) { this.filters.push(`${ident(column)} = ${literal(value)}`); return this; }
  neq(column, value) { this.filters.push(`${ident(column)} <> ${literal(value)}`); return this; }
  in(column, values) { this.filters.push(`${ident(column)} in (${values.map(literal).join(', ')})`); return this; }
  is(column, value) { this.filters.push(`${ident(column)} is ${value === null ? 'null' : value}`); return this; }
  not(column, operator, value) {
    if (operator !== 'is') throw new Error('only not.is is built');
    this.filters.push(`${ident(column)} is not ${value === null ? 'null' : value}`);
    return this;
  }
  order(column, { ascending = true } = {}) { this.orders.push(`${ident(column)} ${ascending ? 'asc' : 'desc'}`); return this; }
  limit(n) { this.limitRows = Number(n); return this; }
  single() { this.one = true; return this; }

  columnList(columns) {
    return columns === '*' ? '*' : columns.split(',').map((c) => ident(c.trim())).join(', ');
  }

  sql() {
    const t = `public.${ident(this.table)}`;
    const where = this.filters.length ? ` where ${this.filters.join(' and ')}` : '';
    const aggregate = (inner) => `with _r as (${inner}) select coalesce(json_agg(_r), '[]'::json) from _r`;
    const returning = this.returning ? ` returning ${this.columnList(this.returning)}` : ' returning 1 as _';
    switch (this.op) {
      case 'select': {
        if (this.head) return `select json_build_object('count', count(*)) from ${t}${where}`;
        const order = this.orders.length ? ` order by ${this.orders.join(', ')}` : '';
        const limit = this.limitRows !== undefined ? ` limit ${this.limitRows}` : '';
        return aggregate(`select ${this.columnList(this.columns)} from ${t}${where}${order}${limit}`);
      }
      case 'insert':
      case 'upsert': {
        const keys = [...new Set(this.rows.flatMap((r) => Object.keys(r)))];
        const cols = keys.map(ident).join(', ');
        let conflict = '';
        if (this.op === 'upsert') {
          const target = this.onConflict.split(',').map((c) => c.trim());
          const set = keys.filter((k) => !target.includes(k)).map((k) => `${ident(k)} = excluded.${ident(k)}`);
          conflict = ` on conflict (${target.map(ident).join(', ')}) do ` +
            (this.ignoreDuplicates || set.length === 0 ? 'nothing' : `update set ${set.join(', ')}`);
        }
        const body = literal(this.rows.map((r) => Object.fromEntries(keys.map((k) => [k, r[k] ?? null]))));
        return aggregate(`insert into ${t} (${cols}) select ${cols} from json_populate_recordset(null::${t}, ${body})` +
          `${conflict}${returning}`);
      }
      case 'update': {
        const keys = Object.keys(this.values);
        const cols = keys.map(ident).join(', ');
        return aggregate(`update ${t} set (${cols}) = (select ${cols} from json_populate_record(null::${t}, ` +
          `${literal(this.values)}))${where}${returning}`);
      }
      case 'delete':
        return aggregate(`delete from ${t}${where}${returning}`);
      default:
        throw new Error(this.op);
    }
  }

  async run() {
    const method = { select: this.head ? 'HEAD' : 'GET', insert: 'POST', upsert: 'POST', update: 'PATCH', delete: 'DELETE' }[this.op];
    const res = await request(this.pg, { token: this.token, path: `/${this.table}`, method, query: this.sql() });
    if (res.error) return res;
    if (this.head) return { ...res, data: null, count: res.data.count };
    if (this.op !== 'select' && !this.returning) return { ...res, data: null, status: this.op === 'insert' || this.op === 'upsert' ? 201 : 204 };
    if (this.one) {
      if (res.data.length !== 1) return { data: null, count: null, status: 406, error: { code: 'PGRST116', message: 'Cannot coerce the result to a single JSON object' } };
      return { ...res, data: res.data[0] };
    }
    return res;
  }

  then(resolve, reject) {
    return this.run().then(resolve, reject);
  }
}

// A client of one device: its team token (or none), as the pages' data client sends it.
export function sqlClient(pg, token) {
  return {
    from: (table) => new Builder(pg, token, table),
    async rpc(name, args = {}) {
      const params = Object.entries(args).map(([k, v]) => `${ident(k)} => ${literal(v)}`).join(', ');
      const res = await request(pg, { token, path: `/rpc/${name}`, method: 'POST', query: `select public.${ident(name)}(${params})::text` });
      if (res.error) return res;
      return { ...res, data: res.data === null ? null : res.data };
    },
  };
}
