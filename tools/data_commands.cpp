// tovrik-cli team ... and backup: work directly on a data folder, whether or not the server
// runs (SQLite in WAL mode lets both in; the CLI waits for the server's writer when needed).
#include <sqlite3.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "server/auth/team_admin.h"
#include "server/auth/verifier.h"
#include "server/db/connection.h"
#include "server/db/migrations.h"
#include "tools/cli_commands.h"

namespace tovrik::cli {

namespace {

namespace db = tovrik::server::db;
namespace auth = tovrik::server::auth;

// --name value pairs; a bare word is an error.
std::optional<std::map<std::string, std::string>> parse_flags(const Words& args, size_t from) {
  // Each word starting with "--" takes the next word as its value, even a value that itself starts
  // with "--". For example, {"add","--data","d","--login","t"} from 1 gives data=d and login=t. A
  // bare word, or a flag as the last word, prints an error and yields an empty result. A repeated
  // flag keeps its last value.
  std::map<std::string, std::string> flags;
  for (size_t i = from; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size()) {
      std::fprintf(stderr, "tovrik-cli: unexpected argument %s\n", args[i].c_str());
      return std::nullopt;
    }
    flags[args[i].substr(2)] = args[i + 1];
    ++i;
  }
  return flags;
}

std::unique_ptr<db::Connection> open_data(const std::string& dir) {
  // The folder and its objects subfolder are created first, so the database file can be opened in
  // a folder that exists.
  std::filesystem::create_directories(std::filesystem::path(dir) / "objects");
  auto conn = std::make_unique<db::Connection>(std::filesystem::path(dir) / "tovrik.db");
  // A new folder gets the current schema; an existing database is left at its version (the
  // server migrates it at its next start).
  if (db::schema_version(*conn) == 0) db::migrate(*conn);
  return conn;
}

// One line from standard input, without echo when it is a terminal.
std::string read_password(const char* prompt) {
  // Echo is turned off only on a terminal; piped input is read unchanged.
  const bool tty = ::isatty(STDIN_FILENO) != 0;
  termios old{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    ::tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  // The terminal settings are restored before the newline is printed, since the user's Enter key
  // was not echoed.
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fprintf(stderr, "\n");
  }
  // This strips the carriage return left by CRLF input.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Returns 1 for a runtime failure, while usage errors return 2.
int fail(const std::string& text) {
  std::fprintf(stderr, "tovrik-cli: %s\n", text.c_str());
  return 1;
}

constexpr const char* kTeamUsage =
    "usage: tovrik-cli team add --data DIR --login NAME [--name \"Display name\"]  (password on standard input)\n"
    "       tovrik-cli team list --data DIR\n"
    "       tovrik-cli team set-password --data DIR --login NAME            (password on standard input)\n"
    "       tovrik-cli team deactivate --data DIR --login NAME\n"
    "       tovrik-cli team verifier   (password on standard input; prints its credential verifier,\n"
    "                                   for a team row of a Postgres deployment)\n";

}  // namespace

int team(const Words& args) {
  // With no words, the usage goes to stderr with exit 2. An explicit --help prints it to stdout
  // with exit 0.
  if (args.empty() || args[0] == "--help") {
    std::fputs(kTeamUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string action = args[0];
  auto flags = parse_flags(args, 1);
  if (!flags) return 2;
  // verifier needs no data folder. It is handled before the --data check and checks the password
  // length itself.
  if (action == "verifier") {
    const std::string password = read_password("Team password: ");
    if (password.size() < auth::kMinPasswordLength) {
      return fail("the password must have at least " + std::to_string(auth::kMinPasswordLength) + " characters");
    }
    std::printf("%s\n", auth::make_verifier(password).c_str());
    return 0;
  }
  if (!flags->count("data")) return fail("team " + action + " needs --data DIR");
  const bool needs_login = action != "list";
  if (needs_login && !flags->count("login")) return fail("team " + action + " needs --login NAME");
  try {
    auto conn = open_data(flags->at("data"));
    // BEGIN IMMEDIATE takes the write lock at the start, so the change waits for the server's
    // writer instead of failing midway. Any exception rolls back, then is rethrown to the outer
    // catch.
    auto in_transaction = [&](const auto& fn) {
      conn->exec("BEGIN IMMEDIATE");
      try {
        fn();
        conn->exec("COMMIT");
      } catch (...) {
        conn->exec("ROLLBACK");
        throw;
      }
    };
    if (action == "add") {
      // The password is read before the transaction starts, so no write lock is held while the
      // user types.
      const std::string password = read_password("Team password: ");
      auth::TeamRecord team;
      in_transaction([&] {
        team = auth::add_team(*conn, flags->at("login"), flags->count("name") ? flags->at("name") : "", password);
      });
      std::printf("added team %s (%s), id %s\n", team.login_name.c_str(), team.name.c_str(), team.id.c_str());
    } else if (action == "list") {
      // Each team prints as one tab-separated line, with "no password" appended when none is set.
      for (const auto& t : auth::list_teams(*conn)) {
        std::printf("%s\t%s\t%s\t%s%s\n", t.login_name.c_str(), t.name.c_str(), t.id.c_str(),
                    t.active ? "active" : "inactive", t.has_password ? "" : "\tno password");
      }
    } else if (action == "set-password") {
      const std::string password = read_password("New team password: ");
      in_transaction([&] { auth::set_team_password(*conn, flags->at("login"), password); });
      // The normalized login name is printed, which can differ from what was typed.
      std::printf("password of team %s changed\n", auth::normalize_login_name(flags->at("login")).c_str());
    } else if (action == "deactivate") {
      in_transaction([&] { auth::deactivate_team(*conn, flags->at("login")); });
      std::printf("team %s deactivated; its devices are signed out\n",
                  auth::normalize_login_name(flags->at("login")).c_str());
    } else {
      std::fputs(kTeamUsage, stderr);
      return 2;
    }
    return 0;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// The copy goes to FILE.partial and is renamed over --out only after a complete backup, so --out
// never holds a half-written database.
int backup(const Words& args) {
  auto flags = parse_flags(args, 0);
  if (!flags) return 2;
  if (!flags->count("data") || !flags->count("out")) return fail("backup needs --data DIR --out FILE");
  const std::filesystem::path source = std::filesystem::path(flags->at("data")) / "tovrik.db";
  const std::filesystem::path out = flags->at("out");
  if (!std::filesystem::exists(source)) return fail("no database in " + flags->at("data"));
  try {
    // The online backup copies one consistent snapshot even while the server writes.
    db::Connection from(source);
    const auto tmp = out.string() + ".partial";
    // A stale partial file from an earlier failed run is removed first.
    std::filesystem::remove(tmp);
    sqlite3* to = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so the handle is closed here too.
    if (sqlite3_open(tmp.c_str(), &to) != SQLITE_OK) {
      sqlite3_close(to);
      return fail("cannot create " + tmp);
    }
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from.handle(), "main");
    // A page count of -1 copies every page in one step, so SQLITE_DONE means the copy is complete.
    int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
    if (b) sqlite3_backup_finish(b);
    // The error text is taken before the handle is closed, because it lives in that handle.
    const std::string message = sqlite3_errmsg(to);
    sqlite3_close(to);
    if (rc != SQLITE_DONE) {
      std::filesystem::remove(tmp);
      return fail("backup failed: " + message);
    }
    std::filesystem::rename(tmp, out);
    std::printf("database backed up to %s (objects are files under %s/objects)\n", out.c_str(),
                flags->at("data").c_str());
    return 0;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tovrik::cli
