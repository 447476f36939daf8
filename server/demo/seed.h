#pragma once

#include <string>

#include "server/db/connection.h"

namespace tovrik::server::demo {

inline constexpr const char* kDemoLogin = "demo";

// Seeds, once, the team "demo" (with the given password): a home in Monaco, two drivers (one
// with PIN 1234), two trucks, thirty customers with Garbage and Recycling, and three published
// routes. Does nothing when the team exists. Returns true when it seeded.
bool seed_demo(db::Connection& conn, const std::string& password);

}  // namespace tovrik::server::demo
