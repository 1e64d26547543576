// Loads the web-platform-tests conformance data kept in tests/data.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::testing {

std::filesystem::path testdata_dir();

// Parses a data file. Lone UTF-16 surrogate escapes (which the tests feed to the URL parser as
// JavaScript strings, where they become U+FFFD) are replaced by \uFFFD first.
nlohmann::json load_wpt_json(const std::string& file_name);

}  // namespace quorvane::testing
