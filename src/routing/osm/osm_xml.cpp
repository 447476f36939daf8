#include "routing/osm/osm_xml.h"

#include <expat.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "routing/osm/overpass_query.h"

namespace tovrik::routing::osm {

namespace {

struct RawWay {
  std::vector<int64_t> node_ids;
  WayTags tags;
  bool routable = false;
};

struct Reader {
  std::vector<OsmNode> nodes;   // every node of the file, in file order
  std::vector<OsmWay> ways;     // kept ways, in file order
  std::optional<RawWay> way;    // the way being read
  std::string error;
};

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

void on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto* r = static_cast<Reader*>(user);
  const std::string_view element(name);
  if (element == "node") {
    OsmNode n;
    if (read_value(attribute(attrs, "id"), n.id) && read_value(attribute(attrs, "lat"), n.lat) &&
        read_value(attribute(attrs, "lon"), n.lon)) {
      r->nodes.push_back(n);
    }
  } else if (element == "way") {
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
  if (!r->way || std::string_view(name) != "way") return;
  RawWay raw = std::move(*r->way);
  r->way.reset();
  // The server-side class filter; the element then goes through the same rules as an answer.
  if (!raw.tags.highway || !is_routable_highway(*raw.tags.highway)) return;
  if (auto kept = make_way(std::move(raw.node_ids), std::move(raw.tags))) {
    r->ways.push_back(std::move(*kept));
  }
}

struct GzCloser {
  void operator()(gzFile_s* f) const { gzclose(f); }
};
struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

OsmData read_osm_xml(const std::filesystem::path& file) {
  // gzread reads plain files unchanged, so one path serves .osm and .osm.gz.
  std::unique_ptr<gzFile_s, GzCloser> in(gzopen(file.c_str(), "rb"));
  if (!in) throw XmlReadError("cannot open " + file.string() + ": " + std::strerror(errno));
  gzbuffer(in.get(), 1 << 17);

  Reader reader;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), on_start, on_end);

  std::vector<char> buffer(1 << 18);
  for (;;) {
    const int got = gzread(in.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      int code = 0;
      throw XmlReadError("read error in " + file.string() + ": " + gzerror(in.get(), &code));
    }
    const bool last = got == 0;
    if (XML_Parse(parser.get(), buffer.data(), got, last ? 1 : 0) == XML_STATUS_ERROR) {
      throw XmlReadError(file.string() + " line " +
                         std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                         XML_ErrorString(XML_GetErrorCode(parser.get())));
    }
    if (last) break;
  }

  std::unordered_set<int64_t> used;
  for (const auto& w : reader.ways) used.insert(w.node_ids.begin(), w.node_ids.end());
  OsmData data;
  std::unordered_set<int64_t> emitted;
  for (const auto& n : reader.nodes) {
    if (used.contains(n.id) && emitted.insert(n.id).second) data.nodes.push_back(n);
  }
  data.ways = std::move(reader.ways);
  return data;
}

}  // namespace tovrik::routing::osm
