/*
 * Writes a routing graph as flat bytes and reads it back with every count checked before it is
 * allocated. The layout is the magic, then a count and the doubles for latitudes and for
 * longitudes, then a list count with each list's edge count and raw Edge bytes, then a string
 * count with each string's length and bytes. read_graph_bytes opens the file and refuses files
 * that are too large or whose head cannot fit before reading them whole. deserialize decodes the
 * bytes, then checks ranges and references, turning every internal DecodeFailure into a
 * CommandError.
 */
#include "routing/graph/graph_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <variant>

#include "core/app_data.h"
#include "core/command_error.h"
#include "core/quote.h"
#include "core/utf8.h"

namespace tovrik::routing::graph {

namespace {

// Doubles and Edge structs are copied as raw memory in both directions, so the file matches the
// host byte order only.
static_assert(std::endian::native == std::endian::little,
              "the graph file is little-endian; add byte swapping for this platform");
// Edges are written as their in-memory bytes, so any field or padding change alters the file
// format.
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

// Thrown only inside this file and rewrapped with the "Deserialize error: " prefix by deserialize.
class DecodeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads forward through a view and never past its end. `pos_` stays at most the view's size, so
// `bytes_.size() - pos_` cannot wrap.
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
    // Dividing instead of multiplying avoids overflow. For example, a count of 10^18 edges with
    // 100 bytes left is refused before any vector is sized. An item size of 0 skips the check.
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

  size_t remaining() const { return bytes_.size() - pos_; }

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
  // The count is checked first, so the vector is never larger than the remaining data allows.
  std::vector<double> values(in.count(sizeof(double)));
  in.copy_to(values.data(), values.size() * sizeof(double));
  return values;
}

// %.17g prints enough digits to tell any two doubles apart, and NaN gets one fixed spelling.
std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Search, snapping and synthesis index by these without looking; distances and bearings need
// real positions.
void check_graph(const RoutingGraph& g) {
  for (size_t i = 0; i < g.node_lat.size(); ++i) {
    const double lat = g.node_lat[i], lon = g.node_lon[i];
    // Written as a negated comparison so that NaN, which fails every comparison, is refused as
    // well.
    if (!(std::abs(lat) <= 90)) {
      throw DecodeFailure("node " + std::to_string(i) + " has latitude " + number_text(lat));
    }
    if (!(std::abs(lon) <= 180)) {
      throw DecodeFailure("node " + std::to_string(i) + " has longitude " + number_text(lon));
    }
  }
  if (g.strings.empty() || !g.strings[0].empty()) {
    throw DecodeFailure("the string table does not begin with the empty text");
  }
  const size_t nodes = g.node_lat.size();
  const size_t strings = g.strings.size();
  for (size_t v = 0; v < nodes; ++v) {
    const auto& edges = g.adjacency[v];
    for (size_t k = 0; k < edges.size(); ++k) {
      const Edge& e = edges[k];
      const std::string where = "edge " + std::to_string(k) + " of node " + std::to_string(v);
      // Node and string references are checked once here, so later searches can index with them
      // directly.
      if (e.to >= nodes) {
        throw DecodeFailure(where + " leads to node " + std::to_string(e.to) + " of " +
                            std::to_string(nodes));
      }
      for (const uint32_t idx : {e.name_idx, e.ref_idx, e.highway_idx, e.junction_idx}) {
        if (idx >= strings) {
          throw DecodeFailure(where + " names string " + std::to_string(idx) + " of " +
                              std::to_string(strings));
        }
      }
    }
  }
}

RoutingGraph decode_body(Cursor& in) {
  RoutingGraph g;
  g.node_lat = get_doubles(in);
  g.node_lon = get_doubles(in);
  // Each edge list takes at least its own 8-byte count, hence that item size.
  const size_t lists = in.count(sizeof(uint64_t));
  // Search and synthesis index all three lists by node; unequal lengths would read past one.
  if (g.node_lon.size() != g.node_lat.size() || lists != g.node_lat.size()) {
    throw DecodeFailure("node lists differ in length (" + std::to_string(g.node_lat.size()) +
                        " latitudes, " + std::to_string(g.node_lon.size()) + " longitudes, " +
                        std::to_string(lists) + " edge lists)");
  }
  g.adjacency.resize(lists);
  for (auto& edges : g.adjacency) {
    // Each list's edge count is checked against 24-byte edges before the list is sized.
    edges.resize(in.count(sizeof(Edge)));
    in.copy_to(edges.data(), edges.size() * sizeof(Edge));
  }
  const size_t strings = in.count(sizeof(uint64_t));
  g.strings.reserve(strings);
  for (size_t i = 0; i < strings; ++i) {
    // A string is its length count followed by that many bytes, copied out of the view below.
    const auto text = in.take(in.count(1));
    if (!is_valid_utf8(text)) throw DecodeFailure("string " + std::to_string(i) + " is not UTF-8");
    g.strings.emplace_back(text);
  }
  // A file is written whole; more bytes mean it is not one of ours.
  if (in.remaining() > 0) {
    throw DecodeFailure(std::to_string(in.remaining()) + " bytes after the last string");
  }
  // Runs only after the whole layout has decoded and no bytes are left over.
  check_graph(g);
  return g;
}

// Closes the descriptor when it goes out of scope, including on each throw in read_graph_bytes.
// Copying is deleted so one descriptor is never closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
size_t read_at(int fd, char* dst, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, dst + done, size - done, static_cast<off_t>(offset + done));
    // Interrupted reads are retried, and short reads continue at the next offset.
    if (n < 0 && errno == EINTR) continue;
    // SIZE_MAX means an error before any byte arrived. An error after some bytes returns the
    // partial count, which the caller treats like a short file.
    if (n < 0) return done == 0 ? static_cast<size_t>(-1) : done;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

std::string serialize(const RoutingGraph& g) {
  // Four counts plus a latitude and a longitude per node, then per list and per string a count
  // plus the data. Example: two nodes, one edge and the strings {""} give 8+32+32+(8+24)+(8)+(8) =
  // 120 bytes, so the buffer is allocated once.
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
  // A missing or different magic means an unknown format, and it gets the re-sync text rather than
  // a decode error.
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

std::string read_graph_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
  // Called right after the failing call, so `errno` still belongs to it.
  const auto not_found = [&](int err) {
    return CommandError("Graph not found: " + quote_path(path) + ": " + os_error_text(err));
  };
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw not_found(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw not_found(errno);
  // A directory, device or pipe at the path is reported with EISDIR's text.
  if (!S_ISREG(st.st_mode)) throw not_found(EISDIR);
  const auto size = static_cast<uint64_t>(st.st_size);

  // The magic and the first count say whether the rest is worth reading at all.
  char head[16];
  // Sixteen bytes hold the 8-byte magic and the latitude count, which is the node count.
  const size_t got = read_at(fd.get(), head, sizeof head, 0);
  if (got == static_cast<size_t>(-1)) throw not_found(errno);
  if (got < kGraphMagic.size() || std::string_view(head, kGraphMagic.size()) != kGraphMagic) {
    throw CommandError(kOlderGraphText);
  }
  // Checked after the magic, so an older or foreign file reports the version text first.
  if (size > max_bytes) {
    throw CommandError("Deserialize error: the file has " + std::to_string(size) +
                       " bytes, more than the limit of " + std::to_string(max_bytes));
  }
  if (got == sizeof head) {
    uint64_t nodes = 0;
    std::memcpy(&nodes, head + kGraphMagic.size(), sizeof nodes);
    // Per node at least a latitude, a longitude and an edge count; then the five counts.
    constexpr uint64_t kFixed = 8 + 5 * sizeof(uint64_t);
    // `kFixed` is the magic plus four list counts and the length of the required empty first
    // string. Testing `size < kFixed` first keeps the subtraction from wrapping. Example: a
    // 1000-byte file holds at most (1000−48)/24 = 39 nodes, so a head claiming 40 is refused.
    if (size < kFixed || nodes > (size - kFixed) / 24) {
      throw CommandError("Deserialize error: " + std::to_string(nodes) + " nodes cannot fit in " +
                         std::to_string(size) + " bytes");
    }
  }

  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw CommandError("Deserialize error: out of memory");
  }
  // The whole file is read again from offset 0, head included, up to the size seen by fstat.
  const size_t n = read_at(fd.get(), bytes.data(), bytes.size(), 0);
  if (n == static_cast<size_t>(-1)) throw not_found(errno);
  bytes.resize(n);  // a file cut while we read fails to decode below
  return bytes;
}

RoutingGraph read_graph_file(const std::filesystem::path& path, uint64_t max_bytes) {
  return deserialize(read_graph_bytes(path, max_bytes));
}

std::filesystem::path graph_path(int32_t route_number) {
  // Yields either the base folder or a failure that says whether no folder exists or creating it
  // failed.
  auto base = ensure_app_data_dir();
  if (auto* failure = std::get_if<AppDataDirFailure>(&base)) {
    if (failure->kind == AppDataDirFailure::Kind::Unavailable) {
      throw CommandError("No app data dir: " + failure->reason);
    }
    throw CommandError("mkdir error: " + quote_path(failure->path) + ": " + failure->reason);
  }
  const auto dir = std::get<std::filesystem::path>(base) / "routing-graphs";
  // Returns an error number, with 0 meaning the folder exists.
  if (const int err = make_private_directory(dir); err != 0) {
    throw CommandError("mkdir error: " + quote_path(dir) + ": " + os_error_text(err));
  }
  // The name is the route number in decimal, so a negative number gives a name such as "-5.bin".
  return dir / (std::to_string(route_number) + ".bin");
}

}  // namespace tovrik::routing::graph
