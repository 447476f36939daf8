/*
 * Both page operations ignore their arguments and always throw the same CommandError text, so
 * every update request from a page is refused as not configured.
 */
#include "updater/updater.h"

#include "core/command_error.h"

namespace tovrik::updater {

namespace {
constexpr const char* kNotConfigured = "Updates are not configured for this installation";
}

nlohmann::json check(const nlohmann::json&) { throw CommandError(kNotConfigured); }

nlohmann::json download_and_install(const nlohmann::json&) { throw CommandError(kNotConfigured); }

}  // namespace tovrik::updater
