#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tovrik::server::db {

// A value bound to or read from SQL.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// A failed SQLite call: the extended result code and SQLite's message.
class SqlError : public std::runtime_error {
 public:
  SqlError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const SqlValue& value);  // 1-based
  void bind_all(const std::vector<SqlValue>& values);
  // Steps once; true while a row is available.
  bool step();
  void reset();

  int column_count() const;
  std::string column_name(int i) const;
  bool is_null(int i) const;
  int column_type(int i) const;  // SQLITE_INTEGER, ...
  int64_t int_at(int i) const;
  double double_at(int i) const;
  std::string text_at(int i) const;
  SqlValue value_at(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One SQLite connection with the settings every user of the data folder shares: WAL,
// synchronous commits, foreign keys, a busy timeout, and the SQL functions the schema's
// defaults call.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  void exec(const std::string& sql);
  // First column of the first row, or nothing.
  std::optional<SqlValue> scalar(const std::string& sql, const std::vector<SqlValue>& args = {});
  int64_t changes() const;

 private:
  sqlite3* db_ = nullptr;
};

// Texts produced by the SQL functions, exposed for the code that fills values itself.
std::string random_uuid();
std::string time_ordered_uuid();
std::string now_timestamp();  // fixed-width UTC storage form

}  // namespace tovrik::server::db
