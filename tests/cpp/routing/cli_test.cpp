/*
 * Runs the built tovrik-cli binary as a child process through popen and checks its standard output
 * and exit status against the library called in the test process: a graph-build file must equal
 * graph::serialize of the same graph, and a route answer must equal route_on_graph. Each test gets
 * a TempDataHome and is skipped when the binary is absent. Bad arguments are expected to end with
 * status 2, unreadable or oversized graphs with status 1, and batch mode to answer every line with
 * status 0, putting errors into the per-line JSON.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "routing/graph/graph_file.h"
#include "routing/loaded_graph.h"
#include "routing_support.h"

namespace {

using nlohmann::json;
using namespace tovrik::routing;

// TOVRIK_BINARY_DIR must be defined at compile time to the folder holding the built tools.
const std::string kCli = std::string(TOVRIK_BINARY_DIR) + "/tovrik-cli";

// Runs the command; its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  // Standard error is discarded so that only the JSON on standard output is read and parsed.
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  // A failed popen gives -1, a value WEXITSTATUS never produces.
  if (pipe == nullptr) return {"", -1};
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {out, WEXITSTATUS(status)};
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so an unbuilt CLI does not count as a failure.
    if (!std::filesystem::exists(kCli)) GTEST_SKIP() << "tovrik-cli is not built";
  }
  routing_test::TempDataHome tmp;
};

TEST_F(Cli, GraphBuildFromAnExtractOrAnAnswerAndGraphInfo) {
  const auto bin = tmp.dir() / "monaco.bin";
  auto [out, status] = run(kCli + " graph-build --osm " +
                           routing_test::fixture("osm/monaco.osm.gz").string() + " --out " + bin.string());
  ASSERT_EQ(status, 0);
  const json built = json::parse(out);
  const auto& monaco = routing_test::monaco_graph();
  EXPECT_EQ(built["nodes"], monaco.node_count());
  EXPECT_EQ(built["edges"], monaco.edge_count());
  EXPECT_EQ(built["file_bytes"], std::filesystem::file_size(bin));
  // The CLI's file must be byte-identical to the in-process serialization of the same extract.
  EXPECT_EQ(slurp(bin), graph::serialize(monaco));

  std::tie(out, status) = run(kCli + " graph-info " + bin.string());
  ASSERT_EQ(status, 0);
  const json info = json::parse(out);
  EXPECT_EQ(info["nodes"], monaco.node_count());
  EXPECT_EQ(info["strings"], json(monaco.strings));
  EXPECT_GT(info["bounds"]["north"].get<double>(), info["bounds"]["south"].get<double>());

  const auto answer_bin = tmp.dir() / "berkeley.bin";
  std::tie(out, status) = run(kCli + " graph-build --overpass " +
                              routing_test::fixture("overpass/berkeley-mapquery.json").string() +
                              " --out " + answer_bin.string());
  ASSERT_EQ(status, 0);
  // The Berkeley Overpass answer yields 409 nodes.
  EXPECT_EQ(json::parse(out)["nodes"], 409);

  // A Markdown file is not a graph, so graph-info must fail.
  EXPECT_NE(run(kCli + " graph-info " + routing_test::fixture("osm/SOURCE.md").string()).second, 0);
  // A missing --osm or --overpass is an argument error, status 2.
  EXPECT_EQ(run(kCli + " graph-build --out x.bin").second, 2);
}

TEST_F(Cli, RouteAnswersWhatTheCommandAnswers) {
  const auto bin = tmp.dir() / "monaco.bin";
  { std::ofstream(bin, std::ios::binary) << graph::serialize(routing_test::monaco_graph()); }
  LoadedGraph loaded(routing_test::monaco_graph());

  auto [out, status] = run(kCli + " route --graph " + bin.string() +
                           " --from 43.7370125,7.4220280 --to 43.7397158,7.4251533 --bearing 270");
  ASSERT_EQ(status, 0);
  // The in-process answer for the same points and bearing; the parsed CLI output must match it as
  // a whole.
  const json expected = route_on_graph(loaded, {43.7370125, 7.4220280, 43.7397158, 7.4251533, 270.0});
  EXPECT_EQ(json::parse(out), expected);

  const auto queries = tmp.dir() / "queries.txt";
  {
    std::ofstream q(queries);
    // Three queries: no bearing, bearing 270, and an unparsable line, each answered by one JSON
    // line.
    q << "43.7370125 7.4220280 43.7397158 7.4251533\n"
      << "43.7370125 7.4220280 43.7397158 7.4251533 270\n"
      << "not a query\n";
  }
  std::tie(out, status) = run(kCli + " route --graph " + bin.string() + " --batch " + queries.string());
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  std::string line;
  std::vector<json> answers;
  while (std::getline(lines, line)) answers.push_back(json::parse(line));
  ASSERT_EQ(answers.size(), 3u);
  // The second query carries the same bearing as the single route above, so its distance and
  // duration must match that answer; micros varies between runs and is only checked for its type.
  EXPECT_EQ(answers[1]["distance_m"], expected["distance_m"]);
  EXPECT_EQ(answers[1]["duration_s"], expected["duration_s"]);
  EXPECT_TRUE(answers[0]["micros"].is_number_integer());
  EXPECT_TRUE(answers[2].contains("error"));

  // An empty graph answers every query with the host's text.
  const auto empty = tmp.dir() / "empty.bin";
  { std::ofstream(empty, std::ios::binary) << graph::serialize({{}, {}, {}, {""}}); }
  std::tie(out, status) = run(kCli + " route --graph " + empty.string() + " --batch " + queries.string());
  EXPECT_EQ(json::parse(out.substr(0, out.find('\n'))), json({{"error", "Graph has no nodes"}}));
}

TEST_F(Cli, RefusesPointsThatAreNotNumbersAndBrokenGraphs) {
  const auto bin = tmp.dir() / "monaco.bin";
  const std::string good = graph::serialize(routing_test::monaco_graph());
  { std::ofstream(bin, std::ios::binary) << good; }
  const std::string route = kCli + " route --graph " + bin.string();
  // NaN, infinity, an overflowing 1e999, a NaN bearing and a zero graph-size limit must each end
  // with status 2.
  for (const char* args : {"--from nan,nan --to 43.7397,7.4251", "--from 43.737,inf --to 43.7397,7.4251",
                           "--from 43.737,7.422 --to 1e999,7.4251",
                           "--from 43.737,7.422 --to 43.7397,7.4251 --bearing nan",
                           "--from 43.737,7.422 --to 43.7397,7.4251 --max-graph-bytes 0"}) {
    EXPECT_EQ(run(route + " " + args).second, 2) << args;
  }
  const auto queries = tmp.dir() / "queries.txt";
  { std::ofstream(queries) << "nan 7.422 43.7397 7.4251\n43.737 7.422 43.7397 7.4251 inf\n"; }
  // In batch mode the same kinds of bad values give an error object per line while the process
  // still exits 0.
  auto [out, status] = run(route + " --batch " + queries.string());
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(json::parse(line).contains("error")) << line;
  }

  // graph-info counted edges that point past the nodes; now such a file is refused.
  auto g = routing_test::monaco_graph();
  // The target equals node_count(), one past the last valid index.
  g.adjacency[0].push_back({static_cast<uint32_t>(g.node_count()), 1, 0, 0, 0, 0});
  const auto broken = tmp.dir() / "broken.bin";
  { std::ofstream(broken, std::ios::binary) << graph::serialize(g); }
  EXPECT_EQ(run(kCli + " graph-info " + broken.string()).second, 1);
  // The limit includes its bound: one byte below the file size refuses it with status 1, exactly
  // the file size accepts it.
  EXPECT_EQ(run(kCli + " graph-info " + bin.string() + " --max-graph-bytes " +
                std::to_string(good.size() - 1)).second, 1);
  EXPECT_EQ(run(kCli + " graph-info " + bin.string() + " --max-graph-bytes " +
                std::to_string(good.size())).second, 0);
}

}  // namespace
