#pragma once
// The sprite sheet of the map style: the point-of-interest icons, drawn here, packed side by
// side into one PNG with its index (name -> x, y, width, height, pixelRatio).

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrik::maptiles {

struct SpriteSheet {
  nlohmann::json index;
  std::string png;
};

// The icon names the sheet holds, as the style's `icon-image` names them.
const std::vector<std::string>& sprite_icon_names();

// The sheet at `pixel_ratio` (1 or 2); `bold_font` draws the letters on the icons. Throws
// GlyphError when the font cannot be read.
SpriteSheet make_sprite_sheet(int pixel_ratio, const std::filesystem::path& bold_font);

}  // namespace tovrik::maptiles
