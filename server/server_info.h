#pragma once

namespace tovrik::server {

// Default TCP port of the data service; the desktop host's default Supabase address uses it.
inline constexpr int kDefaultPort = 47319;

}  // namespace tovrik::server
