#include "routing/graph/graph_file.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <variant>

#include "core/app_data.h"
#include "core/command_error.h"
#include "core/quote.h"
#include "core/utf8.h"

namespace tovrik::routing::graph {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the graph file is little-endian; add byte swapping for this platform");
static_assert(sizeof(Edge) == 24, "an edge is six packed 32-bit fields");

template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_doubles(std::string& out, const std::vector<double>& values) {
  put<uint64_t>(out, values.size());
  out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

class DecodeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  T get() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  // A count of items of `item_size` bytes each, refused when the data cannot hold them.
  size_t count(size_t item_size) {
    const auto n = get<uint64_t>();
    if (item_size > 0 && n > (bytes_.size() - pos_) / item_size) {
      throw DecodeFailure("count " + std::to_string(n) + " exceeds the remaining " +
                          std::to_string(bytes_.size() - pos_) + " bytes");
    }
    return static_cast<size_t>(n);
  }

  void copy_to(void* dst, size_t size) {
    need(size);
    if (size > 0) std::memcpy(dst, bytes_.data() + pos_, size);
    pos_ += size;
  }

  std::string_view take(size_t size) {
    need(size);
    auto view = bytes_.substr(pos_, size);
    pos_ += size;
    return view;
  }

 private:
  void need(size_t size) {
    if (bytes_.size() - pos_ < size) {
      throw DecodeFailure("unexpected end of data at byte " + std::to_string(bytes_.size()));
    }
  }

  std::string_view bytes_;
  size_t pos_ = 0;
};

std::vector<double> get_doubles(Cursor& in) {
  std::vector<double> values(in.count(sizeof(double)));
  in.copy_to(values.data(), values.size() * sizeof(double));
  return values;
}

RoutingGraph decode_body(Cursor& in) {
  RoutingGraph g;
  g.node_lat = get_doubles(in);
  g.node_lon = get_doubles(in);
  const size_t lists = in.count(sizeof(uint64_t));
  // Search and synthesis index all three lists by node; unequal lengths would read past one.
  if (g.node_lon.size() != g.node_lat.size() || lists != g.node_lat.size()) {
    throw DecodeFailure("node lists differ in length (" + std::to_string(g.node_lat.size()) +
                        " latitudes, " + std::to_string(g.node_lon.size()) + " longitudes, " +
                        std::to_string(lists) + " edge lists)");
  }
  g.adjacency.resize(lists);
  for (auto& edges : g.adjacency) {
    edges.resize(in.count(sizeof(Edge)));
    in.copy_to(edges.data(), edges.size() * sizeof(Edge));
  }
  const size_t strings = in.count(sizeof(uint64_t));
  g.strings.reserve(strings);
  for (size_t i = 0; i < strings; ++i) {
    const auto text = in.take(in.count(1));
    if (!is_valid_utf8(text)) throw DecodeFailure("string " + std::to_string(i) + " is not UTF-8");
    g.strings.emplace_back(text);
  }
  return g;
}

}  // namespace

std::string serialize(const RoutingGraph& g) {
  size_t size = kGraphMagic.size() + 4 * sizeof(uint64_t) + 16 * g.node_lat.size();
  for (const auto& edges : g.adjacency) size += sizeof(uint64_t) + edges.size() * sizeof(Edge);
  for (const auto& s : g.strings) size += sizeof(uint64_t) + s.size();

  std::string out;
  out.reserve(size);
  out.append(kGraphMagic);
  put_doubles(out, g.node_lat);
  put_doubles(out, g.node_lon);
  put<uint64_t>(out, g.adjacency.size());
  for (const auto& edges : g.adjacency) {
    put<uint64_t>(out, edges.size());
    out.append(reinterpret_cast<const char*>(edges.data()), edges.size() * sizeof(Edge));
  }
  put<uint64_t>(out, g.strings.size());
  for (const auto& s : g.strings) {
    put<uint64_t>(out, s.size());
    out.append(s);
  }
  return out;
}

RoutingGraph deserialize(std::string_view bytes) {
  if (bytes.size() < kGraphMagic.size() || bytes.substr(0, kGraphMagic.size()) != kGraphMagic) {
    throw CommandError(kOlderGraphText);
  }
  Cursor in(bytes.substr(kGraphMagic.size()));
  try {
    return decode_body(in);
  } catch (const DecodeFailure& e) {
    throw CommandError(std::string("Deserialize error: ") + e.what());
  } catch (const std::bad_alloc&) {
    throw CommandError("Deserialize error: out of memory");
  }
}

std::filesystem::path graph_path(int32_t route_number) {
  auto base = ensure_app_data_dir();
  if (auto* failure = std::get_if<AppDataDirFailure>(&base)) {
    if (failure->kind == AppDataDirFailure::Kind::Unavailable) {
      throw CommandError("No app data dir: " + failure->reason);
    }
    throw CommandError("mkdir error: " + quote_path(failure->path) + ": " + failure->reason);
  }
  const auto dir = std::get<std::filesystem::path>(base) / "routing-graphs";
  if (const int err = make_private_directory(dir); err != 0) {
    throw CommandError("mkdir error: " + quote_path(dir) + ": " + os_error_text(err));
  }
  return dir / (std::to_string(route_number) + ".bin");
}

}  // namespace tovrik::routing::graph
