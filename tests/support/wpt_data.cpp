/*
 * Turns a data file into JSON in two steps: the raw text first passes through a scanner that swaps
 * unpaired surrogate escapes for U+FFFD, and only then reaches the parser. The order matters
 * because the parser throws on a lone surrogate.
 */
#include "support/wpt_data.h"

#include <fstream>
#include <stdexcept>

namespace quorvane::testing {

namespace {
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The value of a "\uXXXX" escape at text[i], or -1.
int escape_at(const std::string& text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  for (std::size_t k = 2; k < 6; ++k) {
    if (!is_hex(text[i + k])) return -1;
  }
  return std::stoi(text.substr(i + 2, 4), nullptr, 16);
}

std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {  // an escaped backslash
      out += "\\\\";
      ++i;
      continue;
    }
    const int unit = escape_at(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escape_at(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 11;
        continue;
      }
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    out += text[i];
  }
  return out;
}
}  // namespace

std::filesystem::path testdata_dir() { return QUORVANE_TESTDATA_DIR; }

nlohmann::json load_wpt_json(const std::string& file_name) {
  std::ifstream in(testdata_dir() / file_name, std::ios::binary);
  // Missing data gives no cases; WptDataTest.ConformanceDataIsPresent reports it.
  if (!in) return nlohmann::json::array();
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return nlohmann::json::parse(replace_lone_surrogates(text));
}

}  // namespace quorvane::testing
