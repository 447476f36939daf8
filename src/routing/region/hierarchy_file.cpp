/*
 * Converts a HierarchyFile to one byte string and back. The put helpers append each value's raw
 * host-order bytes, and each list is preceded by an 8-byte count. Reader consumes the same
 * sequence in the same order and throws when the bytes run out. deserialize_hierarchy then checks
 * that the node lists agree in length, that each offset list is ordered and spans its arcs, and
 * that every arc names a node below the node count.
 */
#include "routing/region/hierarchy_file.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace tovrik::routing::region {

namespace {

// The format is defined as little-endian and values are copied as raw memory, so a big-endian
// build fails here instead of writing files that read back wrong.
static_assert(std::endian::native == std::endian::little, "the file is written in host byte order");

template <typename T>
void put(std::string& out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.append(raw, sizeof(T));
}

template <typename T>
void put_list(std::string& out, const std::vector<T>& list) {
  put<uint64_t>(out, list.size());
  for (const T& v : list) put(out, v);
}

// Arc fields are written one at a time, in the order arcs() reads them, so struct padding never
// reaches the file.
void put_arcs(std::string& out, const std::vector<ChArc>& arcs) {
  put<uint64_t>(out, arcs.size());
  for (const auto& a : arcs) {
    put(out, a.node);
    put(out, a.middle);
    put(out, a.time_ms);
    put(out, a.distance_m);
  }
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  T get() {
    // pos_ never passes the end, so the subtraction cannot wrap.
    if (bytes_.size() - pos_ < sizeof(T)) throw std::runtime_error("hierarchy file is cut short");
    T v;
    std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }

  uint64_t count(size_t item_bytes) {
    const auto n = get<uint64_t>();
    // This check runs before any allocation. With 40 bytes left and 4-byte items, a count above 10
    // throws, so a corrupt count cannot ask for a huge vector.
    if (n > (bytes_.size() - pos_) / item_bytes) throw std::runtime_error("hierarchy file count larger than its data");
    return n;
  }

  template <typename T>
  std::vector<T> list() {
    std::vector<T> out(count(sizeof(T)));
    for (auto& v : out) v = get<T>();
    return out;
  }

  std::vector<ChArc> arcs() {
    std::vector<ChArc> out(count(24));
    for (auto& a : out) {
      a.node = get<NodeIndex>();
      a.middle = get<NodeIndex>();
      a.time_ms = get<uint64_t>();
      a.distance_m = get<double>();
    }
    return out;
  }

  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

void check_offsets(const std::vector<uint32_t>& first, size_t nodes, size_t arcs) {
  // The list needs one entry more than there are nodes, must start at 0, end at the arc count and
  // never decrease. For 3 nodes and 5 arcs, [0, 2, 2, 5] passes and [0, 3, 2, 5] does not.
  if (first.size() != nodes + 1 || first.front() != 0 || first.back() != arcs) {
    throw std::runtime_error("hierarchy file offsets do not match its arcs");
  }
  for (size_t i = 0; i + 1 < first.size(); ++i) {
    if (first[i] > first[i + 1]) throw std::runtime_error("hierarchy file offsets out of order");
  }
}

void check_arcs(const std::vector<ChArc>& arcs, size_t nodes) {
  for (const auto& a : arcs) {
    // A middle of kNoNode is accepted; any other middle, and every target node, must be below the
    // node count.
    if (a.node >= nodes || (a.middle != kNoNode && a.middle >= nodes)) {
      throw std::runtime_error("hierarchy file arc points outside the graph");
    }
  }
}

}  // namespace

// Each byte is XORed in and then multiplied, wrapping modulo 2^64, so the result depends on every
// byte and on their order.
uint64_t digest(std::string_view bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string serialize_hierarchy(const HierarchyFile& file) {
  const auto& ch = file.hierarchy;
  std::string out(kHierarchyMagic);
  put(out, file.graph_digest);
  put_list(out, file.osm_node_ids);
  put_list(out, ch.rank);
  put_list(out, ch.up_first);
  put_arcs(out, ch.up);
  put_list(out, ch.down_first);
  put_arcs(out, ch.down);
  return out;
}

HierarchyFile deserialize_hierarchy(std::string_view bytes) {
  if (bytes.substr(0, kHierarchyMagic.size()) != kHierarchyMagic) {
    throw std::runtime_error("not a hierarchy file of this version");
  }
  Reader r(bytes.substr(kHierarchyMagic.size()));
  HierarchyFile file;
  file.graph_digest = r.get<uint64_t>();
  file.osm_node_ids = r.list<int64_t>();
  auto& ch = file.hierarchy;
  ch.rank = r.list<uint32_t>();
  ch.up_first = r.list<uint32_t>();
  ch.up = r.arcs();
  ch.down_first = r.list<uint32_t>();
  ch.down = r.arcs();
  // Bytes after the last arc list are refused rather than ignored.
  if (!r.at_end()) throw std::runtime_error("hierarchy file has bytes after its end");
  const size_t n = ch.rank.size();
  if (file.osm_node_ids.size() != n) throw std::runtime_error("hierarchy file node lists differ in length");
  check_offsets(ch.up_first, n, ch.up.size());
  check_offsets(ch.down_first, n, ch.down.size());
  check_arcs(ch.up, n);
  check_arcs(ch.down, n);
  return file;
}

}  // namespace tovrik::routing::region
