#include "local_cache/local_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "bridge/temp_data_home.h"
#include "core/command_error.h"

namespace lc = tovrik::local_cache;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const tovrik::CommandError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(LocalCache, WholeFileTextsRoundTripExactly) {
  TempDataHome home;
  const std::string text = "{\"a\":\"\xc3\xa9\\n\"}\r\n  ";
  EXPECT_EQ(lc::read_team_session(), std::nullopt);
  lc::write_team_session(text);
  EXPECT_EQ(lc::read_team_session(), text);
  EXPECT_EQ(slurp(home.app_dir() / "team-session.json"), text);  // no newline added
  lc::write_team_session("{}");  // replaces, does not append
  EXPECT_EQ(lc::read_team_session(), "{}");

  lc::write_launcher_cache(text);
  EXPECT_EQ(lc::read_launcher_cache(), text);
}

namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

// The folder and the three files hold a sign-in token, PIN verifiers, addresses and positions:
// owner-only, also when an older version left them open to everyone.
TEST(LocalCache, FolderAndFilesAreOwnerOnlyEvenWhenTheyExistedWider) {
  TempDataHome home;
  std::filesystem::create_directories(home.app_dir());
  ::chmod(home.app_dir().c_str(), 0755);
  for (const char* name : {"team-session.json", "launcher-cache.json", "location-buffer.ndjson"}) {
    std::ofstream(home.app_dir() / name) << "old";
    ::chmod((home.app_dir() / name).c_str(), 0644);
  }
  lc::write_team_session("{\"token\":\"secret\"}");
  lc::write_launcher_cache("{}");
  lc::append_location_buffer("{}");
  EXPECT_EQ(mode_of(home.app_dir()), 0700u);
  for (const char* name : {"team-session.json", "launcher-cache.json", "location-buffer.ndjson"}) {
    EXPECT_EQ(mode_of(home.app_dir() / name), 0600u) << name;
  }

  TempDataHome fresh;
  const mode_t mask = ::umask(0);  // even with no mask at all
  lc::write_launcher_cache("{}");
  lc::append_location_buffer("{}");
  ::umask(mask);
  EXPECT_EQ(mode_of(fresh.app_dir()), 0700u);
  EXPECT_EQ(mode_of(fresh.app_dir() / "launcher-cache.json"), 0600u);
  EXPECT_EQ(mode_of(fresh.app_dir() / "location-buffer.ndjson"), 0600u);
}

TEST(LocalCache, SignOutTakesTheLauncherCacheWithTheSession) {
  TempDataHome home;
  lc::write_team_session("{}");
  lc::write_launcher_cache("{\"drivers\":[{\"pin\":\"verifier\"}]}");
  lc::append_location_buffer("{}");
  lc::clear_team_session();
  EXPECT_EQ(lc::read_team_session(), std::nullopt);
  EXPECT_EQ(lc::read_launcher_cache(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "launcher-cache.json"));
  EXPECT_EQ(lc::read_location_buffer(), "{}\n");  // run data of the team still waits for upload
}

TEST(LocalCache, ReadsAnswerNullForEveryFailure) {
  TempDataHome home;
  EXPECT_EQ(lc::read_launcher_cache(), std::nullopt);  // no file
  std::filesystem::create_directories(home.app_dir());
  std::ofstream(home.app_dir() / "team-session.json") << "\xff\xfe{}";
  EXPECT_EQ(lc::read_team_session(), std::nullopt);  // not UTF-8
  std::filesystem::create_directory(home.app_dir() / "launcher-cache.json");
  EXPECT_EQ(lc::read_launcher_cache(), std::nullopt);  // a folder, unreadable as a file

  ::unsetenv("XDG_DATA_HOME");
  const char* home_env = std::getenv("HOME");
  const std::string saved = home_env ? home_env : "";
  ::unsetenv("HOME");
  EXPECT_EQ(lc::read_team_session(), std::nullopt);  // no data folder at all
  EXPECT_EQ(error_of([] { lc::write_team_session("{}"); }).rfind("app_data_dir unavailable: ", 0), 0u);
  if (!saved.empty()) ::setenv("HOME", saved.c_str(), 1);
}

TEST(LocalCache, LocationBufferAppendRules) {
  TempDataHome home;
  EXPECT_EQ(lc::read_location_buffer(), "");  // no file: empty text, not an error
  struct Case {
    const char* line;
    const char* adds;
  };
  const Case cases[] = {
      {"{\"a\":1}", "{\"a\":1}\n"},                  // final line feed added
      {"{\"b\":2}\n", "{\"b\":2}\n"},                // already ends in one: nothing added
      {"", "\n"},                                     // empty text: one empty line
      {"{\"c\":3}\n{\"d\":4}", "{\"c\":3}\n{\"d\":4}\n"},  // inner line feeds unchanged
  };
  std::string expected;
  for (const auto& c : cases) {
    lc::append_location_buffer(c.line);
    expected += c.adds;
    EXPECT_EQ(lc::read_location_buffer(), expected) << "after appending " << c.line;
  }
  lc::clear_location_buffer();
  EXPECT_EQ(lc::read_location_buffer(), "");
}

TEST(LocalCache, ClearsSucceedWhenNothingWasWritten) {
  TempDataHome home;
  EXPECT_NO_THROW(lc::clear_team_session());
  EXPECT_NO_THROW(lc::clear_location_buffer());
}

TEST(LocalCache, FailingStepsGiveTheirTextsWithQuotedPaths) {
  // Permissions do not stop root, so the failures come from files and folders in the way.
  TempDataHome home;
  // The data home is a file: the app folder cannot be made below it.
  std::filesystem::remove_all(home.root());
  std::ofstream(home.root()) << "x";
  const std::string app = home.app_dir().string();
  EXPECT_EQ(error_of([] { lc::write_launcher_cache("{}"); }),
            "mkdir \"" + app + "\": Not a directory (os error 20)");
  EXPECT_EQ(error_of([] { lc::append_location_buffer("{}"); }),
            "mkdir \"" + app + "\": Not a directory (os error 20)");
  std::filesystem::remove(home.root());

  // A folder where the file should be: write, open, read and remove fail with their texts.
  std::filesystem::create_directories(home.app_dir() / "team-session.json" / "inner");
  std::filesystem::create_directories(home.app_dir() / "location-buffer.ndjson" / "inner");
  const std::string session = "\"" + app + "/team-session.json\"";
  const std::string buffer = "\"" + app + "/location-buffer.ndjson\"";
  EXPECT_EQ(error_of([] { lc::write_team_session("{}"); }),
            "write " + session + ": Is a directory (os error 21)");
  EXPECT_EQ(error_of([] { lc::append_location_buffer("{}"); }),
            "open " + buffer + ": Is a directory (os error 21)");
  EXPECT_EQ(error_of([] { (void)lc::read_location_buffer(); }),
            "read " + buffer + ": Is a directory (os error 21)");
  EXPECT_EQ(error_of([] { lc::clear_team_session(); }),
            "remove " + session + ": Is a directory (os error 21)");
}

TEST(LocalCache, LocationBufferThatIsNotUtf8FailsToRead) {
  TempDataHome home;
  lc::append_location_buffer("{}");
  std::ofstream(home.app_dir() / "location-buffer.ndjson", std::ios::app) << "\xc3\x28\n";
  EXPECT_EQ(error_of([] { (void)lc::read_location_buffer(); }).rfind("read \"", 0), 0u);
}
