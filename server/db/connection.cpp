#include "server/db/connection.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "server/db/values.h"

namespace tovrik::server::db {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
  // Prefers the connection's extended code and message; with no handle, only the result code's
  // text is available.
  throw SqlError(db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

std::string format_uuid(unsigned char b[16]) {
  // 36 characters in the 8-4-4-4-12 form plus the terminating NUL.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

void sql_random_uuid(sqlite3_context* ctx, int, sqlite3_value**) {
  const std::string id = random_uuid();
  // SQLITE_TRANSIENT makes SQLite copy the text, since id dies on return.
  sqlite3_result_text(ctx, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

void sql_time_ordered_uuid(sqlite3_context* ctx, int, sqlite3_value**) {
  const std::string id = time_ordered_uuid();
  sqlite3_result_text(ctx, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

void sql_now(sqlite3_context* ctx, int, sqlite3_value**) {
  const std::string now = now_timestamp();
  sqlite3_result_text(ctx, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string random_uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes");
  // Sets the version nibble to 4 and the top two bits of byte 8 to the RFC 4122 variant.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return format_uuid(b);
}

// UUID version 7: 48 bits of Unix milliseconds, then a counter that keeps ids made in the
// same millisecond in creation order, then random bits.
std::string time_ordered_uuid() {
  // Shared by every caller in the process, so the mutex serializes reading and updating the clock
  // and counter.
  static std::mutex mutex;
  static uint64_t last_ms = 0;
  static uint32_t counter = 0;
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  uint32_t seq;
  {
    std::lock_guard lock(mutex);
    // A repeated or earlier millisecond reuses the last one and advances the 12-bit counter, so
    // ids keep rising even if the clock steps back. In millisecond 1000 the 4097th call moves to
    // 1001 with counter 0, and a later reading of 1001 continues at 1.
    if (ms <= last_ms) {
      ms = last_ms;
      if (++counter > 0xfff) {  // counter exhausted: borrow the next millisecond
        ++ms;
        counter = 0;
      }
    } else {
      counter = 0;
    }
    last_ms = ms;
    seq = counter;
  }
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes");
  // Big-endian milliseconds go in bytes 0 to 5; byte 6 carries version 7 and the counter's top
  // four bits, and byte 7 its low eight.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  b[6] = static_cast<unsigned char>(0x70 | ((seq >> 8) & 0x0f));
  b[7] = static_cast<unsigned char>(seq & 0xff);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return format_uuid(b);
}

std::string now_timestamp() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return format_storage_timestamp(us);
}

Statement::Statement(sqlite3* db, const std::string& sql, bool persistent) : db_(db) {
  const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                    persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind(int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (auto* i = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else {
    const auto& s = std::get<std::string>(value);
    // Any failure, such as an out-of-range index, throws SqlError; the text is copied at bind
    // time, so the caller's string need not outlive the binding.
    rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) fail(db_, rc);
}

void Statement::bind_all(const std::vector<SqlValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Code and message are captured first, then the statement is reset so it can run again after the
  // throw.
  const int code = sqlite3_extended_errcode(db_);
  const std::string message = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  throw SqlError(code, message);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Clearing bindings stops the next user from inheriting old values for parameters it leaves
  // unset.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string Statement::column_name(int i) const { return sqlite3_column_name(stmt_, i); }
bool Statement::is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
int Statement::column_type(int i) const { return sqlite3_column_type(stmt_, i); }
int64_t Statement::int_at(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::double_at(int i) const { return sqlite3_column_double(stmt_, i); }

std::string Statement::text_at(int i) const {
  // The text is fetched before its byte count, as SQLite requires; the count keeps embedded NULs,
  // and a NULL column gives an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
}

SqlValue Statement::value_at(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return int_at(i);
    case SQLITE_FLOAT: return double_at(i);
    // BLOB columns also come back as text.
    default: return text_at(i);
  }
}

Connection::Connection(const std::filesystem::path& file) {
  const int rc = sqlite3_open_v2(file.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may return a handle even when opening fails; its message is read before the handle is
    // closed.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError(rc, "cannot open " + file.string() + ": " + message);
  }
  // Waits up to 15 s for another connection's lock before a call reports busy.
  sqlite3_busy_timeout(db_, 15000);
  sqlite3_create_function(db_, "gen_random_uuid", 0, SQLITE_UTF8, nullptr, sql_random_uuid,
                          nullptr, nullptr);
  sqlite3_create_function(db_, "gen_time_ordered_uuid", 0, SQLITE_UTF8, nullptr,
                          sql_time_ordered_uuid, nullptr, nullptr);
  sqlite3_create_function(db_, "now_utc", 0, SQLITE_UTF8, nullptr, sql_now, nullptr, nullptr);
  // WAL keeps readers off the writer's back; FULL syncs the log at every commit, so an
  // acknowledged write survives a power cut.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
}

Connection::~Connection() {
  // Cached statements are finalized before the handle closes; otherwise sqlite3_close_v2 would
  // keep the connection alive until they were.
  cache_.clear();
  sqlite3_close_v2(db_);
}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : owned_(std::move(other.owned_)), stmt_(other.stmt_), busy_(other.busy_) {
  // The moved-from loan must neither reset the statement nor clear the busy flag when it is
  // destroyed.
  other.stmt_ = nullptr;
  other.busy_ = nullptr;
}

CachedStatement::~CachedStatement() {
  if (stmt_) stmt_->reset();
  if (busy_) *busy_ = false;
}

CachedStatement Connection::cached(const std::string& sql) {
  constexpr size_t kMaxCached = 256;  // texts differ with filters; keep the cache bounded
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    if (cache_.size() >= kMaxCached) {
      // Only entries not on loan are dropped, so every lent pointer and busy flag stays valid; if
      // all 256 are lent, the cache grows past the bound.
      std::erase_if(cache_, [](const auto& entry) { return !entry.second.busy; });
    }
    // Map nodes keep their address through rehashing, so a lent &busy stays valid while other
    // texts are added.
    it = cache_.emplace(sql, CacheEntry{std::make_unique<Statement>(db_, sql, true), false}).first;
  }
  // A second simultaneous use of the same text, such as a nested call, gets its own statement,
  // which is finalized when that loan ends.
  if (it->second.busy) return CachedStatement(std::make_unique<Statement>(db_, sql));
  it->second.busy = true;
  return CachedStatement(it->second.stmt.get(), &it->second.busy);
}

void Connection::run(const std::string& sql) {
  auto stmt = cached(sql);
  while (stmt->step()) {
  }
}

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  // sqlite3_exec may run several statements; the error text it allocates is freed after copying.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string message = err ? err : "unknown error";
    sqlite3_free(err);
    throw SqlError(sqlite3_extended_errcode(db_), message);
  }
}

std::optional<SqlValue> Connection::scalar(const std::string& sql, const std::vector<SqlValue>& args) {
  auto stmt = cached(sql);
  stmt->bind_all(args);
  if (!stmt->step()) return std::nullopt;
  // The value is copied out before the loan ends and resets the statement. No row gives nothing,
  // while a NULL first column gives nullptr.
  return stmt->value_at(0);
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

}  // namespace tovrik::server::db
