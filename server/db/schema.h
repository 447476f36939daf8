#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/db/values.h"

namespace tovrik::server::db {

struct Column {
  std::string name;
  ColumnType type = ColumnType::Text;
  bool not_null = false;
  bool has_default = false;
};

struct ForeignKey {
  std::string name;               // Postgres-style constraint name
  std::vector<std::string> from;  // columns of this table
  std::string to_table;
  std::vector<std::string> to;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> primary_key;
  std::vector<std::vector<std::string>> unique_keys;  // includes the primary key
  std::vector<ForeignKey> foreign_keys;
  bool has_team_id = false;

  const Column* column(const std::string& column_name) const;
};

// The tables served over REST (names beginning "map_") as the database has them now. An old
// database opened without migrating is described as it is, which is what makes the pages'
// schema-lag paths reachable.
class Catalog {
 public:
  static std::shared_ptr<const Catalog> load(sqlite3* db);
  const Table* table(const std::string& name) const;
  std::vector<std::string> table_names() const;

 private:
  std::map<std::string, Table> tables_;
};

}  // namespace tovrik::server::db
