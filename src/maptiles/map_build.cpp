/*
 * Builds a region's map folder in one pass: tiles, glyph ranges, sprites, then the manifest entry.
 * build_map works in a scratch .build folder under map/. It checks the fonts, turns the extract
 * into PBF when needed, runs tilemaker with a trimmed OpenMapTiles configuration, and renders
 * every font's glyph ranges and both sprite sheets. Single files go through write_file's temporary
 * name and rename, and folders through replace_dir, so readers see either the previous output or
 * the finished one. Failures surface as MapBuildError, with FreeType and osmium errors rewrapped.
 */
#include "maptiles/map_build.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <osmium/io/any_input.hpp>
#include <osmium/io/pbf_output.hpp>
#include <osmium/io/writer.hpp>
#include <osmium/osm/node.hpp>

#include "maptiles/glyphs.h"
#include "maptiles/sprites.h"

// The calling process's environment, handed to each spawned program.
extern char** environ;

namespace tovrik::maptiles {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MapBuildError("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

// Written beside the target and renamed over it.
void write_file(const fs::path& path, std::string_view bytes) {
  // Creates missing parent folders. Readers of path see the old or the complete new content, never
  // a half-written file. A failed write leaves the .partial file behind.
  fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".partial";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw MapBuildError("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) throw MapBuildError("cannot write " + path.string() + ": " + ec.message());
}

// Replaces folder `target` with the finished folder `built`.
void replace_dir(const fs::path& built, const fs::path& target) {
  // The order matters: a stale .old from an earlier run is cleared, the live folder is moved
  // aside, the built one is moved in, and only then is the old copy deleted. The error checked is
  // the one from moving built into place.
  std::error_code ec;
  const fs::path old = target.string() + ".old";
  fs::remove_all(old, ec);
  if (fs::exists(target, ec)) fs::rename(target, old, ec);
  fs::rename(built, target, ec);
  if (ec) throw MapBuildError("cannot write " + target.string() + ": " + ec.message());
  fs::remove_all(old, ec);
}

bool starts_with_bytes(const fs::path& file, std::string_view magic) {
  std::ifstream in(file, std::ios::binary);
  std::string head(magic.size(), '\0');
  // False also when the file is shorter than magic.
  return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == magic;
}

bool is_pbf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 15> head{};
  if (!in.read(head.data(), head.size())) return false;
  // Recognizes a PBF by the OSMHeader block name at offset 6 together with the two bytes before
  // it.
  return head[4] == 0x0a && head[5] == 0x09 && std::memcmp(head.data() + 6, "OSMHeader", 9) == 0;
}

// tilemaker reads PBF only: an XML extract is copied into one, header included. Answers the box
// the extract names, else the box of an XML extract's nodes.
std::optional<std::array<double, 4>> prepare_pbf(const fs::path& extract, const fs::path& pbf, bool& converted) {
  try {
    // A gzip signature selects compressed XML; anything else that is not PBF is read as plain XML.
    osmium::io::File input(extract.string(), is_pbf(extract) ? "pbf"
                                             : starts_with_bytes(extract, "\x1f\x8b") ? "osm.gz"
                                                                                      : "osm");
    converted = !is_pbf(extract);
    // For a PBF only the header is needed, so no entities are read. An XML extract is read in full
    // so it can be copied.
    osmium::io::Reader reader(input, converted ? osmium::osm_entity_bits::all : osmium::osm_entity_bits::nothing);
    const osmium::io::Header header = reader.header();
    osmium::Box box = header.box();
    const bool named = box.valid();
    if (converted) {
      osmium::io::Writer writer(osmium::io::File(pbf.string(), "pbf"), header, osmium::io::overwrite::allow);
      while (osmium::memory::Buffer buffer = reader.read()) {
        // When the header names no box, every valid node location widens it while the buffer is
        // copied. A PBF without a header box therefore yields no box.
        if (!named) {
          for (const auto& node : buffer.select<osmium::Node>()) {
            if (node.location().valid()) box.extend(node.location());
          }
        }
        writer(std::move(buffer));
      }
      writer.close();
    }
    reader.close();
    if (!box.valid()) return std::nullopt;
    return std::array<double, 4>{box.bottom_left().lon(), box.bottom_left().lat(), box.top_right().lon(),
                                 box.top_right().lat()};
  } catch (const std::exception& e) {
    // Any osmium failure becomes a MapBuildError prefixed with the extract's path.
    throw MapBuildError(extract.string() + ": " + e.what());
  }
}

// tilemaker's OpenMapTiles layers without those drawn from shapefiles (coastlines, Natural
// Earth), which a region build does not have.
json tilemaker_config(const fs::path& examples) {
  // Parsed without exceptions: unreadable JSON becomes a discarded value and fails the object
  // check below.
  json config = json::parse(read_file(examples / "config-openmaptiles.json"), nullptr, false);
  if (!config.is_object() || !config.contains("layers")) {
    throw MapBuildError((examples / "config-openmaptiles.json").string() + " is not a tilemaker configuration");
  }
  for (auto it = config["layers"].begin(); it != config["layers"].end();) {
    // erase hands back the next element, so removing one entry does not skip the following one.
    it = it->contains("source") ? config["layers"].erase(it) : std::next(it);
  }
  config["settings"]["name"] = "tovrik";
  config["settings"]["description"] = "OpenMapTiles schema";
  config["settings"]["filemetadata"].erase("tiles");
  return config;
}

// Runs a program without a shell; its output goes to `log`. Answers the exit status.
int run_program(const std::vector<std::string>& args, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in order: stdout opens the log, stderr is then made a copy of it, and stdin
  // reads /dev/null so the program cannot wait for input.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks argv[0] up on PATH. A nonzero rc means the spawn itself failed.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw MapBuildError("cannot run " + args[0] + ": " + std::strerror(rc));
  int status = 0;
  // Waits again when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw MapBuildError("lost " + args[0] + ": " + std::strerror(errno));
  }
  // A program killed by a signal answers 128 plus the signal number, as shells report it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The last n bytes, or the whole text when it is shorter.
std::string tail(const std::string& text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  // An ISO 8601 time in UTC, to the second.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

// render_range runs once per range, so a font with three ranges writes three files and answers 3.
size_t write_glyph_ranges(const fs::path& font_file, std::string_view stack, const fs::path& dir) {
  GlyphFont font(font_file);
  size_t written = 0;
  for (uint32_t start : font.range_starts()) {
    write_file(dir / (range_name(start) + ".pbf"), encode_glyph_range(stack, start, font.render_range(start)));
    ++written;
  }
  return written;
}

json build_map(const fs::path& extract, const fs::path& region_dir, const json& bounds, const MapBuildOptions& options,
               const MapBuildProgress& progress) {
  auto report = [&](std::string_view phase, double fraction) {
    if (progress) progress(phase, fraction);
  };
  std::error_code ec;
  const fs::path map_dir = region_dir / kMapDir;
  fs::create_directories(map_dir, ec);
  if (ec) throw MapBuildError("cannot create " + map_dir.string() + ": " + ec.message());
  const fs::path work = map_dir / ".build";
  // A scratch folder left by a failed build is removed first.
  fs::remove_all(work, ec);
  fs::create_directories(work);

  // The fonts first: a missing one should not cost a tile build.
  for (const auto& f : options.fonts) {
    if (!fs::is_regular_file(options.fonts_dir / f.file, ec)) {
      throw MapBuildError("no font file " + (options.fonts_dir / f.file).string() + " (Debian: fonts-noto-core)");
    }
  }

  // Tiles.
  report("map tiles", 0);
  bool converted = false;
  const fs::path pbf = work / "extract.osm.pbf";
  auto box = prepare_pbf(extract, pbf, converted);
  // The extract's own box wins. Otherwise the caller's bounds are used, with 0 for any missing
  // side.
  if (!box && bounds.is_object()) {
    box = std::array<double, 4>{bounds.value("west", 0.0), bounds.value("south", 0.0), bounds.value("east", 0.0),
                                bounds.value("north", 0.0)};
  }
  const fs::path process = work / "process.lua";
  // Debian's script writes names as "name:latin"; the style reads "name", as the schema has it.
  write_file(process, "dofile(" + json((options.tilemaker_examples / "process-openmaptiles.lua").string()).dump() +
                          ")\npreferred_language_attribute = \"name\"\n");
  write_file(work / "config.json", tilemaker_config(options.tilemaker_examples).dump(1));
  const fs::path tiles_partial = work / "tiles.mbtiles";
  // A converted extract is read from the scratch folder, an original PBF by its absolute path. At
  // least one thread is always requested.
  std::vector<std::string> args = {options.tilemaker, "--input", (converted ? pbf : fs::absolute(extract)).string(),
                                   "--output", tiles_partial.string(), "--config", (work / "config.json").string(),
                                   "--process", process.string(), "--threads", std::to_string(std::max(1, options.threads))};
  if (box) {
    std::ostringstream b;
    b.precision(9);
    // Nine significant digits, in the order west, south, east, north. Example: west 13.1, south
    // 52.3, east 13.8, north 52.7 give --bbox 13.1,52.3,13.8,52.7.
    b << (*box)[0] << ',' << (*box)[1] << ',' << (*box)[2] << ',' << (*box)[3];
    args.insert(args.end(), {"--bbox", b.str()});
  }
  const int status = run_program(args, work / "tilemaker.log");
  // A zero exit without an output file also counts as failure. The error carries the last 800
  // bytes of the log, or nothing when the log cannot be read.
  if (status != 0 || !fs::exists(tiles_partial, ec)) {
    std::string log;
    try {
      log = tail(read_file(work / "tilemaker.log"), 800);
    } catch (const MapBuildError&) {
    }
    throw MapBuildError("tilemaker failed (exit " + std::to_string(status) + "):\n" + log);
  }
  // Tiles replace the live file before glyphs and sprites are built; both paths lie under the map
  // folder.
  fs::rename(tiles_partial, region_dir / kTilesFile, ec);
  if (ec) throw MapBuildError("cannot write " + (region_dir / kTilesFile).string() + ": " + ec.message());
  report("map tiles", 1);

  // Glyphs.
  const fs::path fonts_built = work / "fonts";
  json stacks = json::array();
  for (size_t i = 0; i < options.fonts.size(); ++i) {
    // Progress per font: with three fonts the phase reports 0, 1/3, 2/3 and then 1.
    report("map glyphs", static_cast<double>(i) / static_cast<double>(options.fonts.size()));
    const auto& f = options.fonts[i];
    try {
      write_glyph_ranges(options.fonts_dir / f.file, f.stack, fonts_built / f.stack);
    } catch (const GlyphError& e) {
      throw MapBuildError(e.what());
    }
    // These names become the manifest's font_stacks, which MapService::load reads to find the
    // ranges.
    stacks.push_back(f.stack);
  }
  replace_dir(fonts_built, region_dir / kFontsDir);
  report("map glyphs", 1);

  // Sprites, drawn with the bold label font.
  report("map sprites", 0);
  const fs::path sprites_built = work / "sprites";
  // The second configured font when there are several (Noto Sans Bold by default), else the first.
  const fs::path bold = options.fonts_dir / (options.fonts.size() > 1 ? options.fonts[1].file : options.fonts.at(0).file);
  for (int ratio : {1, 2}) {
    SpriteSheet sheet;
    try {
      sheet = make_sprite_sheet(ratio, bold);
    } catch (const GlyphError& e) {
      throw MapBuildError(e.what());
    }
    const std::string stem = std::string(kSpriteName) + (ratio == 2 ? "@2x" : "");
    write_file(sprites_built / (stem + ".json"), sheet.index.dump(1) + "\n");
    write_file(sprites_built / (stem + ".png"), sheet.png);
  }
  replace_dir(sprites_built, region_dir / kSpritesDir);
  report("map sprites", 1);
  fs::remove_all(work, ec);

  // The manifest's map section; the other sections stay as they are.
  const fs::path manifest_path = region_dir / "region.json";
  // An existing manifest is parsed without exceptions, and text that is not a JSON object is
  // refused rather than overwritten. A missing manifest starts as an empty object.
  json manifest = fs::exists(manifest_path, ec) ? json::parse(read_file(manifest_path), nullptr, false) : json::object();
  if (!manifest.is_object()) throw MapBuildError(manifest_path.string() + " is not a region manifest");
  json section = {{"tiles", kTilesFile}, {"fonts", kFontsDir}, {"font_stacks", stacks},
                  {"sprites", std::string(kSpritesDir) + "/" + kSpriteName}, {"built_at", utc_now()}};
  // Only the map key is replaced. built_at differs on each build, which changes the section text
  // that MapService hashes into its ETags.
  manifest["map"] = section;
  write_file(manifest_path, manifest.dump(2) + "\n");
  return section;
}

}  // namespace tovrik::maptiles
