#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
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
  // `persistent`: kept for many uses (SQLite places it outside its short-lived memory).
  Statement(sqlite3* db, const std::string& sql, bool persistent = false);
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

// A statement lent from a connection's cache; it is reset and unbound when the loan ends.
class CachedStatement {
 public:
  CachedStatement(Statement* lent, bool* busy) : stmt_(lent), busy_(busy) {}
  explicit CachedStatement(std::unique_ptr<Statement> own) : owned_(std::move(own)), stmt_(owned_.get()) {}
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();

  Statement& operator*() const { return *stmt_; }
  Statement* operator->() const { return stmt_; }

 private:
  std::unique_ptr<Statement> owned_;
  Statement* stmt_;
  bool* busy_ = nullptr;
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
  // The prepared form of `sql`, compiled once per connection: parsing a statement costs more
  // than running a small one. A text whose statement is already lent out is compiled afresh.
  CachedStatement cached(const std::string& sql);
  // Runs one statement without results (BEGIN, COMMIT, SAVEPOINT ...) from the cache.
  void run(const std::string& sql);
  // First column of the first row, or nothing.
  std::optional<SqlValue> scalar(const std::string& sql, const std::vector<SqlValue>& args = {});
  int64_t changes() const;

 private:
  struct CacheEntry {
    std::unique_ptr<Statement> stmt;
    bool busy = false;
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, CacheEntry> cache_;
};

// Texts produced by the SQL functions, exposed for the code that fills values itself.
std::string random_uuid();
std::string time_ordered_uuid();
std::string now_timestamp();  // fixed-width UTC storage form

}  // namespace tovrik::server::db
