#pragma once
// Read access to an MBTiles file (SQLite): tiles by z/x/y and the metadata, from any number of
// threads (each read takes a connection of a small pool).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tovrik::maptiles {

class MbTilesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MbTiles {
 public:
  // Opens read-only; throws MbTilesError when the file is missing or has no tiles table.
  explicit MbTiles(const std::filesystem::path& file);
  ~MbTiles();
  MbTiles(const MbTiles&) = delete;
  MbTiles& operator=(const MbTiles&) = delete;

  // The stored bytes of tile z/x/y (XYZ numbering, as web maps count rows), or none.
  std::optional<std::string> tile(int z, uint32_t x, uint32_t y) const;
  // The metadata table as name -> text.
  nlohmann::json metadata() const;

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tovrik::maptiles
