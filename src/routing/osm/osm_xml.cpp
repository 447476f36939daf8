#include "routing/osm/osm_xml.h"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "routing/osm/overpass_query.h"

namespace tovrik::routing::osm {

namespace {

constexpr size_t kChunkBytes = size_t{1} << 18;

// The next piece of unpacked XML, 0 bytes at the end. Throws XmlReadError.
using Source = std::function<size_t(char* buffer, size_t size)>;
using OpenSource = std::function<Source()>;

struct RawWay {
  std::vector<int64_t> node_ids;
  WayTags tags;
};

// First pass: the kept ways. Second pass: the nodes they use.
enum class Pass { Ways, Nodes };

struct Reader {
  Pass pass = Pass::Ways;
  XML_Parser parser = nullptr;
  std::vector<OsmWay> ways;             // kept ways, in file order
  std::optional<RawWay> way;            // the way being read
  std::unordered_set<int64_t> wanted;   // node ids of kept ways not met yet
  std::vector<OsmNode> nodes;           // used nodes, in file order, each once
  std::string error;                    // a handler's reason to stop
  bool all_found = false;               // every wanted node met: the rest is not read
  uint64_t fed = 0;                     // bytes given to the parser
  uint64_t last_event = 0;              // where the latest event began
};

// Expat reparses an unfinished token from its start on every new piece, so a token's cost grows
// with the square of its length; the distance from the latest event to the end of the input
// read bounds the token in progress.
void note_event(Reader* r) {
  const auto at = XML_GetCurrentByteIndex(r->parser);
  if (at > 0 && static_cast<uint64_t>(at) <= r->fed && static_cast<uint64_t>(at) > r->last_event) {
    r->last_event = static_cast<uint64_t>(at);
  }
}

void stop(Reader* r, std::string reason) {
  r->error = std::move(reason);
  XML_StopParser(r->parser, XML_FALSE);
}

const char* attribute(const XML_Char** attrs, std::string_view name) {
  for (int i = 0; attrs[i] != nullptr; i += 2) {
    if (name == attrs[i]) return attrs[i + 1];
  }
  return nullptr;
}

template <typename T>
bool read_value(const char* text, T& out) {
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && ptr == end;
}

void on_node(Reader* r, const XML_Char** attrs) {
  OsmNode n;
  if (!read_value(attribute(attrs, "id"), n.id) || !r->wanted.contains(n.id)) return;
  const char* lat = attribute(attrs, "lat");
  const char* lon = attribute(attrs, "lon");
  if (lat == nullptr && lon == nullptr) return;  // a node without a position (a deleted one)
  // NaN and infinities read as numbers; they would poison every distance.
  if (!read_value(lat, n.lat) || !read_value(lon, n.lon) || !(std::abs(n.lat) <= 90) ||
      !(std::abs(n.lon) <= 180)) {
    return stop(r, "node " + std::to_string(n.id) + " has an invalid position (lat \"" +
                       (lat ? lat : "") + "\", lon \"" + (lon ? lon : "") + "\")");
  }
  r->wanted.erase(n.id);
  r->nodes.push_back(n);
  if (r->wanted.empty()) {
    r->all_found = true;
    XML_StopParser(r->parser, XML_FALSE);
  }
}

void on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto* r = static_cast<Reader*>(user);
  note_event(r);
  const std::string_view element(name);
  if (r->pass == Pass::Nodes) {
    if (element == "node") on_node(r, attrs);
    return;
  }
  if (element == "way") {
    r->way.emplace();
  } else if (r->way && element == "nd") {
    int64_t ref = 0;
    if (read_value(attribute(attrs, "ref"), ref)) r->way->node_ids.push_back(ref);
  } else if (r->way && element == "tag") {
    const char* k = attribute(attrs, "k");
    const char* v = attribute(attrs, "v");
    if (k == nullptr || v == nullptr) return;
    if (auto* slot = r->way->tags.slot(k)) *slot = v;
  }
}

void on_end(void* user, const XML_Char* name) {
  auto* r = static_cast<Reader*>(user);
  note_event(r);
  if (!r->way || std::string_view(name) != "way") return;
  RawWay raw = std::move(*r->way);
  r->way.reset();
  // The server-side class filter; the element then goes through the same rules as an answer.
  if (!raw.tags.highway || !is_routable_highway(*raw.tags.highway)) return;
  if (auto kept = make_way(std::move(raw.node_ids), std::move(raw.tags))) {
    r->ways.push_back(std::move(*kept));
  }
}

// Text, comments, declarations: anything without a handler of its own.
void on_other(void* user, const XML_Char*, int) { note_event(static_cast<Reader*>(user)); }

struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

void run_pass(Reader& r, const Source& source, const XmlLimits& limits, const std::string& name) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) throw XmlReadError(name + ": out of memory");
  r.parser = parser.get();
  r.fed = r.last_event = 0;
  XML_SetUserData(parser.get(), &r);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetDefaultHandlerExpand(parser.get(), on_other);
  const auto where = [&] {
    return name + " line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": ";
  };

  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    const size_t got = source(buffer.data(), buffer.size());
    r.fed += got;
    if (r.fed > limits.max_unpacked_bytes) {
      throw XmlReadError(name + ": unpacks to more than " + std::to_string(limits.max_unpacked_bytes) +
                         " bytes (the --max-extract-bytes limit)");
    }
    const bool last = got == 0;
    if (XML_Parse(parser.get(), buffer.data(), static_cast<int>(got), last ? 1 : 0) ==
        XML_STATUS_ERROR) {
      if (!r.error.empty()) throw XmlReadError(where() + r.error);
      if (r.all_found) return;
      throw XmlReadError(where() + XML_ErrorString(XML_GetErrorCode(parser.get())));
    }
    if (r.fed - r.last_event > limits.max_token_bytes) {
      throw XmlReadError(where() + "a tag or text longer than " +
                         std::to_string(limits.max_token_bytes) +
                         " bytes (the --max-token-bytes limit)");
    }
    if (last) return;
  }
}

OsmData read_xml(const OpenSource& open, const XmlLimits& limits, const std::string& name) {
  Reader r;
  run_pass(r, open(), limits, name);
  for (const auto& w : r.ways) r.wanted.insert(w.node_ids.begin(), w.node_ids.end());
  if (!r.wanted.empty()) {
    r.pass = Pass::Nodes;
    run_pass(r, open(), limits, name);
  }
  OsmData data;
  data.nodes = std::move(r.nodes);
  data.ways = std::move(r.ways);
  return data;
}

struct GzCloser {
  void operator()(gzFile_s* f) const { gzclose(f); }
};

}  // namespace

OsmData read_osm_xml(const std::filesystem::path& file, const XmlLimits& limits) {
  const std::string name = file.string();
  const OpenSource open = [&]() -> Source {
    // gzread reads plain files unchanged, so one path serves .osm and .osm.gz.
    std::shared_ptr<gzFile_s> in(gzopen(file.c_str(), "rb"), GzCloser());
    if (!in) throw XmlReadError("cannot open " + name + ": " + std::strerror(errno));
    gzbuffer(in.get(), 1 << 17);
    return [in, name](char* buffer, size_t size) -> size_t {
      const int got = gzread(in.get(), buffer, static_cast<unsigned>(size));
      if (got < 0) {
        int code = 0;
        throw XmlReadError("read error in " + name + ": " + gzerror(in.get(), &code));
      }
      return static_cast<size_t>(got);
    };
  };
  return read_xml(open, limits, name);
}

OsmData read_osm_xml_text(std::string_view xml, const XmlLimits& limits, std::string_view name) {
  const OpenSource open = [xml]() -> Source {
    return [xml, at = size_t{0}](char* buffer, size_t size) mutable -> size_t {
      const size_t n = std::min(size, xml.size() - at);
      std::memcpy(buffer, xml.data() + at, n);
      at += n;
      return n;
    };
  };
  return read_xml(open, limits, std::string(name));
}

}  // namespace tovrik::routing::osm
