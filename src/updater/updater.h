#pragma once

#include <nlohmann/json.hpp>

// The updater facility's two page operations. Until an update site and key are configured
// both reject with a plain text.
namespace tovrik::updater {

nlohmann::json check(const nlohmann::json& args);
nlohmann::json download_and_install(const nlohmann::json& args);

}  // namespace tovrik::updater
