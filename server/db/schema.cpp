#include "server/db/schema.h"

#include <sqlite3.h>

#include <algorithm>

namespace tovrik::server::db {

namespace {

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

const Column* Table::column(const std::string& column_name) const {
  for (const auto& c : columns) {
    if (c.name == column_name) return &c;
  }
  return nullptr;
}

std::shared_ptr<const Catalog> Catalog::load(sqlite3* db) {
  auto catalog = std::make_shared<Catalog>();
  std::vector<std::string> names;
  {
    // The escape makes '_' literal; without it LIKE would take it as any one character and also
    // match a name like 'mapx'.
    Statement list(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name LIKE 'map\\_%' ESCAPE '\\'");
    while (list.step()) names.push_back(list.text_at(0));
  }
  for (const auto& name : names) {
    Table table;
    table.name = name;
    std::vector<std::pair<int64_t, std::string>> pk;
    Statement cols(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
    cols.bind(1, name);
    while (cols.step()) {
      Column c;
      c.name = cols.text_at(0);
      c.type = column_type_from_declared(cols.text_at(1));
      c.not_null = cols.int_at(2) != 0;
      c.has_default = !cols.is_null(3);
      if (cols.int_at(4) > 0) pk.emplace_back(cols.int_at(4), c.name);
      if (c.name == "team_id") table.has_team_id = true;
      table.columns.push_back(std::move(c));
    }
    std::sort(pk.begin(), pk.end());
    for (auto& [_, col] : pk) table.primary_key.push_back(col);
    // unique_keys starts with the primary key, so later matches against it are skipped.
    if (!table.primary_key.empty()) table.unique_keys.push_back(table.primary_key);

    std::vector<std::string> indexes;
    // Partial unique indexes are left out, since their uniqueness holds only for rows matching
    // their WHERE clause.
    Statement idx(db, "SELECT name FROM pragma_index_list(?) WHERE \"unique\" = 1 AND partial = 0");
    idx.bind(1, name);
    while (idx.step()) indexes.push_back(idx.text_at(0));
    for (const auto& index : indexes) {
      std::vector<std::string> key;
      Statement info(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno");
      info.bind(1, index);
      while (info.step()) key.push_back(info.text_at(0));
      // A unique index whose columns match a key already listed, such as the primary key's own
      // index, is not added a second time.
      if (!key.empty() && std::find(table.unique_keys.begin(), table.unique_keys.end(), key) ==
                              table.unique_keys.end()) {
        table.unique_keys.push_back(key);
      }
    }

    Statement fks(db, "SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?) ORDER BY id, seq");
    fks.bind(1, name);
    int64_t current = -1;
    while (fks.step()) {
      // Rows of one multi-column foreign key share an id and arrive ordered by seq, so a new id
      // opens a new constraint and later rows append its column pairs.
      if (fks.int_at(0) != current) {
        current = fks.int_at(0);
        table.foreign_keys.push_back(ForeignKey{"", {}, fks.text_at(1), {}});
      }
      table.foreign_keys.back().from.push_back(fks.text_at(2));
      table.foreign_keys.back().to.push_back(fks.text_at(3));
    }
    for (auto& fk : table.foreign_keys) {
      // Name it after the column it is about (the team column is only the isolation half).
      std::vector<std::string> named;
      for (const auto& col : fk.from) {
        // Example: a key on (team_id, project_id) in map_tasks is named map_tasks_project_id_fkey,
        // while a key on team_id alone keeps it: map_tasks_team_id_fkey.
        if (col != "team_id" || fk.from.size() == 1) named.push_back(col);
      }
      fk.name = name + "_" + join(named, "_") + "_fkey";
    }
    catalog->tables_.emplace(name, std::move(table));
  }
  return catalog;
}

const Table* Catalog::table(const std::string& name) const {
  auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : &it->second;
}

std::vector<std::string> Catalog::table_names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : tables_) out.push_back(name);
  return out;
}

}  // namespace tovrik::server::db
