#pragma once

namespace tovrik::shell {

// One file of the web/ tree carried inside the program.
struct EmbeddedAsset {
  const char* path;  // URL path, for example "/login/index.html"
  const unsigned char* begin;
  const unsigned char* end;
};

// Ends with an entry whose path is null.
extern const EmbeddedAsset kEmbeddedAssets[];

}  // namespace tovrik::shell
