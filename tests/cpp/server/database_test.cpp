/*
 * Tests the Database wrapper against a real database file created fresh for each test in its own
 * temporary directory. SetUp migrates the file to the latest schema and adds the one team that
 * every row refers to. Reads go through db.read, and writes through db.write or write_weighted,
 * which queue jobs and run them in groups, each job in its own transaction. Further tests cover
 * migrations, the latest-location view, closing stale route sessions, write ordering by weight,
 * log checkpoints and token lifetimes.
 */
#include "server/db/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "server/auth/tokens.h"
#include "server/db/migrations.h"
#include "server/db/values.h"
#include "server/rest/rpc_service.h"

namespace tovrik::server::db {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and test name in the path keep concurrent or repeated runs from sharing a
    // file.
    dir_ = std::filesystem::temp_directory_path() /
           ("tovrik-db-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears any leftovers from an earlier run before the directory is recreated.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Connection conn(dir_ / "tovrik.db");
    EXPECT_EQ(migrate(conn), latest_schema_version());
    // The team row that every other table's team_id refers to.
    conn.exec("INSERT INTO map_teams (id, name, login_name) VALUES ('" + team_ + "', 'T', 't')");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  int64_t count(Database& db, const std::string& table) {
    int64_t n = 0;
    // count(*) comes back as an integer value; std::get throws if the variant holds another type.
    db.read([&](Connection& c) { n = std::get<int64_t>(*c.scalar("SELECT count(*) FROM " + table)); });
    return n;
  }

  std::filesystem::path dir_;
  std::string team_ = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
};

TEST_F(DatabaseTest, MigrationsGiveTheCurrentSchemaAndCanStopAtAnOlderVersion) {
  Database db(dir_ / "tovrik.db", 2);
  const auto catalog = db.catalog();
  EXPECT_EQ(catalog->table_names().size(), 20u) << "18 team tables, map_teams and the legacy map_drivers";
  EXPECT_TRUE(catalog->table("map_routes")->column("weekdays"));
  EXPECT_FALSE(catalog->table("server_team_tokens")) << "server tables are never served";

  // A second file stopped at version 1 shows what later migrations add: the map_users table and
  // the weekdays column.
  Connection old(dir_ / "old.db");
  EXPECT_EQ(migrate(old, 1), 1);
  const auto old_catalog = Catalog::load(old.handle());
  EXPECT_FALSE(old_catalog->table("map_users"));
  EXPECT_FALSE(old_catalog->table("map_routes")->column("weekdays"));
  // Migrating the old file again continues from version 1 to the latest.
  EXPECT_EQ(migrate(old), latest_schema_version());
  EXPECT_TRUE(Catalog::load(old.handle())->table("map_users"));
}

TEST_F(DatabaseTest, GroupedWritesKeepEachJobAtomicAndIsolatedFromFailingNeighbours) {
  Database db(dir_ / "tovrik.db", 4);
  // 16 threads of 40 jobs each, all writing through one Database so their jobs get grouped
  // together.
  constexpr int kThreads = 16, kPerThread = 40;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        try {
          db.write([&](Connection& c) {
            Statement s(c.handle(), "INSERT INTO map_customers (team_id, name) VALUES (?, ?)");
            s.bind_all({team_, "c" + std::to_string(t) + "-" + std::to_string(i)});
            s.step();
            // Every third job fails after its first insert: that insert must vanish with it.
            if (i % 3 == 0) throw std::runtime_error("refused");
            Statement again(c.handle(), "INSERT INTO map_customers (team_id, name) VALUES (?, 'pair')");
            again.bind(1, team_);
            again.step();
          });
        } catch (const std::runtime_error&) {
          ++failed;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // i % 3 == 0 for i from 0 to 39 fails 14 jobs per thread, (40 + 2) / 3, which is 224 in all.
  const int failing = kThreads * ((kPerThread + 2) / 3);
  EXPECT_EQ(failed.load(), failing);
  const int64_t ok_jobs = kThreads * kPerThread - failing;
  // 640 - 224 = 416 jobs succeed with two rows each, 832 rows; a failed job leaves neither of its
  // rows.
  EXPECT_EQ(count(db, "map_customers"), ok_jobs * 2);
}

TEST_F(DatabaseTest, LatestLocationFollowsTheNewestFixAndStaleRunsCloseOnce) {
  Database db(dir_ / "tovrik.db", 2);
  db.write([&](Connection& c) {
    c.exec("INSERT INTO map_route_sessions (id, team_id, started_at) VALUES ('r1', '" + team_ +
           "', '2026-03-01T08:00:00.000000+00:00')");
    // Row a is inserted first but has the later fix time, so the latest-location view must follow
    // recorded_at, not insert order.
    c.exec("INSERT INTO map_truck_locations (id, team_id, truck_id, lat, lon, recorded_at, session_id) VALUES "
           "('a', '" + team_ + "', 't1', 1, 1, '2026-03-01T09:00:00.000000+00:00', 'r1'),"
           "('b', '" + team_ + "', 't1', 2, 2, '2026-03-01T08:30:00.000000+00:00', 'r1')");
  });
  db.read([&](Connection& c) {
    EXPECT_EQ(std::get<double>(*c.scalar("SELECT lat FROM map_truck_locations_latest WHERE truck_id = 't1'")), 1.0);
  });
  const int64_t now = 1772370000LL * 1000000;  // 2026-03-01T13:00:00Z
  int64_t first = 0, second = 0;
  // Now is four hours past the newest fix; the first call closes the session, and the second finds
  // nothing left to close.
  db.write([&](Connection& c) { first = rest::close_stale_route_sessions(c, team_, 3, now); });
  db.write([&](Connection& c) { second = rest::close_stale_route_sessions(c, team_, 3, now); });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  db.read([&](Connection& c) {
    // The closed session ends at its newest fix time, not at now.
    EXPECT_EQ(std::get<std::string>(*c.scalar("SELECT ended_at FROM map_route_sessions")),
              "2026-03-01T09:00:00.000000+00:00");
  });
}

TEST_F(DatabaseTest, ALightWriteQueuedBehindImportsCommitsAfterOneOfThemAtMost) {
  Database db(dir_ / "tovrik.db", 4);
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](const std::string& name) {
    std::lock_guard lock(order_mutex);
    order.push_back(name);
  };
  // The first writer holds the lead until released, so the rest queue up in a known order.
  std::promise<void> started, release;
  // Shared so the waiting writer can block on it while the test thread holds the promise.
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    db.write([&](Connection&) {
      started.set_value();
      released.wait();
    });
  });
  started.get_future().wait();
  // Waits for queued_writes to rise before queueing the next job, which fixes the order the jobs
  // enter the queue.
  auto queue = [&](const std::string& name, size_t weight) {
    const size_t before = db.queued_writes();
    writers.emplace_back([&, name, weight] { db.write_weighted(weight, [&, name](Connection&) { note(name); }); });
    while (db.queued_writes() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // Imports weigh 10000 and fixes 1; the asserts below check that the light writes are not held
  // behind every import.
  queue("import 1", 10000);
  queue("import 2", 10000);
  queue("fix", 1);
  queue("import 3", 10000);
  queue("import 4", 10000);
  queue("fix 2", 1);
  release.set_value();
  for (auto& w : writers) w.join();
  ASSERT_EQ(order.size(), 6u);
  const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  EXPECT_LE(at("fix"), 1) << "ahead of all but one import";
  EXPECT_LE(at("fix 2") - at("fix"), 2) << "one import at most between two groups of small writes";
  EXPECT_LT(at("import 1"), at("import 2"));
  EXPECT_LT(at("import 3"), at("import 4"));
}

TEST_F(DatabaseTest, TheLogIsCopiedBackIntoTheDatabaseFileBesideTheWriter) {
  const auto file = dir_ / "tovrik.db";
  Database db(file, 2);
  const auto db_size = [&] { return std::filesystem::file_size(file); };
  const auto before = db_size();
  // About 2,000 pages of log: past the point where a checkpoint is due.
  const std::string filler(2000, 'x');
  // 40 writes of 100 rows, each carrying 2000 bytes of notes, about 8 MB in all.
  for (int i = 0; i < 40; ++i) {
    db.write([&](Connection& c) {
      auto s = c.cached("INSERT INTO map_customers (team_id, name, notes) VALUES (?, 'c', ?)");
      for (int j = 0; j < 100; ++j) {
        // The cached statement is reused, so it is reset before each new binding.
        s->reset();
        s->bind_all({team_, filler});
        s->step();
      }
    });
  }
  // Polls for up to 200 × 50 ms, 10 s, for the file to grow by 4 MB.
  for (int waited = 0; db_size() < before + 4'000'000 && waited < 200; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(db_size(), before + 4'000'000) << "the rows reached the database file, not only the log";
  EXPECT_EQ(count(db, "map_customers"), 4000);
}

TEST_F(DatabaseTest, TokensExpireAfterTheirLifetimeWithoutUseAndUseRenewsThem) {
  Database db(dir_ / "tovrik.db", 2);
  // One day in microseconds, the unit the token functions take.
  constexpr int64_t kDay = 86400LL * 1000000;
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  std::string used, unused;
  db.write([&](Connection& c) {
    used = auth::issue_token(c, team_);
    unused = auth::issue_token(c, team_);
  });
  auto team_at = [&](const std::string& token, int64_t at) {
    std::optional<auth::TokenTeam> found;
    // The last argument gives the token lifetime in days.
    db.read([&](Connection& c) { found = auth::team_for_token(c, token, at, 90); });
    return found;
  };
  const auto fresh = team_at(used, now);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->team_id, team_);
  // A just-issued token is not yet due for renewal; at day 89 it is, and at day 91 it is refused.
  EXPECT_FALSE(fresh->due_for_renewal);
  ASSERT_TRUE(team_at(used, now + 89 * kDay));
  EXPECT_TRUE(team_at(used, now + 89 * kDay)->due_for_renewal);
  EXPECT_FALSE(team_at(used, now + 91 * kDay)) << "90 days without use";

  // Both last used 80 days ago; using one renews it for another 90 days from now.
  db.write([&](Connection& c) {
    // Sets created_at on every token, so the lifetime is counted from that column.
    c.scalar("UPDATE server_team_tokens SET created_at = ?", {format_storage_timestamp(now - 80 * kDay)});
  });
  ASSERT_TRUE(team_at(used, now));
  EXPECT_TRUE(team_at(used, now)->due_for_renewal);
  // Renewal moves the used token's start to now; it is valid again at now + 89 days.
  db.write([&](Connection& c) { auth::renew_token(c, used); });
  EXPECT_TRUE(team_at(used, now + 89 * kDay));
  // The unused token is still 80 days old: valid at 89 days, refused at 91.
  EXPECT_TRUE(team_at(unused, now + 9 * kDay));
  EXPECT_FALSE(team_at(unused, now + 11 * kDay));

  // Deactivating the team refuses its token even within its lifetime.
  db.write([&](Connection& c) { c.exec("UPDATE map_teams SET active = 0"); });
  EXPECT_FALSE(team_at(used, now)) << "a deactivated team's tokens are refused";
}

}  // namespace
}  // namespace tovrik::server::db
