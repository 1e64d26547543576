// The URL Pattern Standard's constructor-string parser and component matching, for patterns
// made of literal text and full wildcards ("*").
#include "platform/url/url_pattern.h"

#include <cctype>
#include <optional>

#include "platform/url/url_host.h"

namespace quorvane::platform {

namespace {

constexpr const char* UNSUPPORTED = "unsupported URL pattern syntax: ";

// The tokenizer's token types, as the standard names them.
enum class TokenType { Char, EscapedChar, Asterisk, Name, Regexp, OtherModifier, Open, Close, InvalidChar, End };

struct Token {
  TokenType type;
  std::size_t index;  // position in the input
  std::string value;  // the character (for Char/EscapedChar/OtherModifier), the whole text otherwise
};

bool is_name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }
bool is_name_char(unsigned char c) { return is_name_start(c) || std::isdigit(c); }

// Tokenize (lenient policy: an invalid character is its own token).
std::vector<Token> tokenize(std::string_view input) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < input.size()) {
    const char c = input[i];
    if (c == '*') {
      tokens.push_back({TokenType::Asterisk, i, "*"});
      ++i;
    } else if (c == '+' || c == '?') {
      tokens.push_back({TokenType::OtherModifier, i, std::string(1, c)});
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= input.size()) {
        tokens.push_back({TokenType::InvalidChar, i, "\\"});
        ++i;
      } else {
        // A whole UTF-8 sequence may be escaped.
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(input[i + 1]);
        if (b >= 0xF0) len = 4; else if (b >= 0xE0) len = 3; else if (b >= 0xC0) len = 2;
        tokens.push_back({TokenType::EscapedChar, i, std::string(input.substr(i + 1, len))});
        i += 1 + len;
      }
    } else if (c == '{') {
      tokens.push_back({TokenType::Open, i, "{"});
      ++i;
    } else if (c == '}') {
      tokens.push_back({TokenType::Close, i, "}"});
      ++i;
    } else if (c == ':' && i + 1 < input.size() && is_name_start(static_cast<unsigned char>(input[i + 1]))) {
      std::size_t end = i + 1;
      while (end < input.size() && is_name_char(static_cast<unsigned char>(input[end]))) ++end;
      tokens.push_back({TokenType::Name, i, std::string(input.substr(i, end - i))});
      i = end;
    } else if (c == '(') {
      int depth = 0;
      std::size_t end = i;
      for (; end < input.size(); ++end) {
        if (input[end] == '\\') { ++end; continue; }
        if (input[end] == '(') ++depth;
        if (input[end] == ')' && --depth == 0) break;
      }
      tokens.push_back({TokenType::Regexp, i, std::string(input.substr(i, end + 1 - i))});
      i = end + 1;
    } else {
      std::size_t len = 1;
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0xF0) len = 4; else if (b >= 0xE0) len = 3; else if (b >= 0xC0) len = 2;
      tokens.push_back({TokenType::Char, i, std::string(input.substr(i, len))});
      i += len;
    }
  }
  tokens.push_back({TokenType::End, input.size(), ""});
  return tokens;
}

bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

// The constructor string parser: splits the string into component pattern strings.
// Components it does not reach stay unset (nullopt) and become "*".
class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(input), tokens_(tokenize(input)) {}

  Result<std::array<std::optional<std::string>, UrlPattern::COMPONENT_COUNT>> parse() {
    using C = UrlPattern::Component;
    // Protocol: the text before the first ":" (plain or escaped). Without one the pattern is
    // relative to a base URL, which this matcher does not take.
    std::size_t colon = 0;
    while (tokens_[colon].type != TokenType::End && !is_value(colon, ":")) {
      if (is_value(colon, "/") || is_value(colon, "?") || is_value(colon, "#")) break;
      ++colon;
    }
    if (!is_value(colon, ":")) return fail("a URL pattern needs a protocol (patterns relative to a base URL are not supported)");
    result_[C::Protocol] = text(0, colon);
    std::size_t at = colon + 1;
    const bool special = is_special_scheme(*result_[C::Protocol]);

    if (is_value(at, "/") && is_value(at + 1, "/")) {
      at += 2;
      parse_authority(at);
    } else if (special) {
      parse_authority(at);
    } else {
      result_[C::Hostname] = "";
      result_[C::Port] = "";
      parse_path_onwards(at, false);
    }
    return result_;
  }

 private:
  bool is_value(std::size_t i, std::string_view v) const {
    const auto& t = tokens_[i];
    return (t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::OtherModifier) &&
           t.value == v;
  }
  // A "?" starts the search unless it is a modifier of the token before it.
  bool is_search_prefix(std::size_t i) const {
    if (!is_value(i, "?")) return false;
    if (tokens_[i].type != TokenType::OtherModifier || i == 0) return true;
    const auto prev = tokens_[i - 1].type;
    return !(prev == TokenType::Name || prev == TokenType::Regexp || prev == TokenType::Close ||
             prev == TokenType::Asterisk);
  }
  std::string text(std::size_t from, std::size_t to) const {
    return std::string(input_.substr(tokens_[from].index, tokens_[to].index - tokens_[from].index));
  }

  void parse_authority(std::size_t at) {
    using C = UrlPattern::Component;
    // The authority ends at "/", "?" (as a search prefix) or "#".
    std::size_t end = at;
    while (tokens_[end].type != TokenType::End && !is_value(end, "/") && !is_search_prefix(end) &&
           !is_value(end, "#")) {
      ++end;
    }
    std::size_t host_start = at;
    for (std::size_t i = at; i < end; ++i) {
      if (is_value(i, "@")) {
        std::size_t split = at;
        while (split < i && !is_value(split, ":")) ++split;
        result_[C::Username] = text(at, split);
        if (split < i) result_[C::Password] = text(split + 1, i);
        host_start = i + 1;
        break;
      }
    }
    bool in_brackets = false;
    std::size_t port_sep = end;
    for (std::size_t i = host_start; i < end; ++i) {
      if (is_value(i, "[")) in_brackets = true;
      if (is_value(i, "]")) in_brackets = false;
      if (!in_brackets && is_value(i, ":")) {
        port_sep = i;
        break;
      }
    }
    result_[C::Hostname] = text(host_start, port_sep);
    result_[C::Port] = port_sep < end ? text(port_sep + 1, end) : "";
    parse_path_onwards(end, true);
  }

  void parse_path_onwards(std::size_t at, bool after_authority) {
    using C = UrlPattern::Component;
    const bool special = is_special_scheme(*result_[C::Protocol]);
    std::size_t end = at;
    while (tokens_[end].type != TokenType::End && !is_search_prefix(end) && !is_value(end, "#")) ++end;
    if (end > at) {
      result_[C::Pathname] = text(at, end);
    } else if (tokens_[end].type != TokenType::End || !after_authority) {
      // Going straight on to search or hash (or a non-special URL's end): an empty path.
      result_[C::Pathname] = special ? "/" : "";
    }
    if (tokens_[end].type == TokenType::End) return;
    if (is_search_prefix(end)) {
      std::size_t hash = end + 1;
      while (tokens_[hash].type != TokenType::End && !is_value(hash, "#")) ++hash;
      result_[C::Search] = text(end + 1, hash);
      end = hash;
    } else {
      result_[C::Search] = "";
    }
    if (is_value(end, "#")) result_[C::Hash] = text(end + 1, tokens_.size() - 1);
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  std::array<std::optional<std::string>, UrlPattern::COMPONENT_COUNT> result_;
};

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Canonicalises literal text of a component the way the URL parser would write it.
Result<std::string> canonicalize_literal(UrlPattern::Component component, const std::string& text,
                                         const std::string& protocol) {
  using C = UrlPattern::Component;
  if (text.empty()) return text;
  switch (component) {
    case C::Protocol: {
      for (unsigned char c : text) {
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return fail("invalid protocol in URL pattern");
      }
      return lower_ascii(text);
    }
    case C::Hostname: {
      if (text.front() == '[') return lower_ascii(text);
      for (unsigned char c : text) {
        if (c == '/' || c == '?' || c == '#' || c == '@' || c == ' ' || c == '<' || c == '>' || c == '\\' ||
            c == '^' || c == '|' || c == '%') {
          return fail("invalid hostname in URL pattern");
        }
      }
      return url_detail::domain_to_ascii(text);
    }
    case C::Port: {
      for (unsigned char c : text) {
        if (!std::isdigit(c)) return fail("invalid port in URL pattern");
      }
      return text;
    }
    default: {
      // Parse the text inside a URL of the protocol and read the component back.
      const bool special = is_special_scheme(protocol);
      std::string probe;
      switch (component) {
        case C::Username: probe = (special ? protocol : "https") + "://" + text + "@h"; break;
        case C::Password: probe = (special ? protocol : "https") + "://u:" + text + "@h"; break;
        case C::Pathname: probe = special ? protocol + "://h" + (text.front() == '/' ? "" : "/") + text
                                          : "x:" + text; break;
        case C::Search: probe = (special ? protocol : "x") + (special ? "://h/?" : ":?") + text; break;
        case C::Hash: probe = "x:#" + text; break;
        default: break;
      }
      auto url = Url::parse(probe);
      if (!url) return fail("invalid " + std::string(component == C::Pathname ? "pathname" : "component") +
                            " in URL pattern");
      switch (component) {
        case C::Username: return url->username();
        case C::Password: return url->password();
        case C::Pathname: {
          std::string path = url->path();
          if (special && text.front() != '/' && !path.empty()) path.erase(0, 1);
          return path;
        }
        case C::Search: return url->query().value_or("");
        case C::Hash: return url->fragment().value_or("");
        default: return text;
      }
    }
  }
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
  auto split = ConstructorStringParser(constructor_string).parse();
  if (!split) return fail(split.error());
  UrlPattern pattern;
  std::string protocol;
  for (int c = 0; c < COMPONENT_COUNT; ++c) {
    const std::string text = (*split)[static_cast<std::size_t>(c)].value_or("*");
    auto& parts = pattern.parts_[static_cast<std::size_t>(c)];
    std::string literal;
    auto flush = [&]() -> Result<void> {
      if (literal.empty()) return {};
      auto canonical = canonicalize_literal(static_cast<Component>(c), literal, protocol);
      if (!canonical) return fail(canonical.error());
      parts.push_back({false, *canonical});
      literal.clear();
      return {};
    };
    for (const auto& token : tokenize(text)) {
      switch (token.type) {
        case TokenType::Char:
        case TokenType::EscapedChar:
          literal += token.value;
          break;
        case TokenType::Asterisk:
          if (auto ok = flush(); !ok) return fail(ok.error());
          parts.push_back({true, {}});
          break;
        case TokenType::End:
          break;
        default:
          return fail(UNSUPPORTED + token.value);
      }
    }
    if (auto ok = flush(); !ok) return fail(ok.error());
    if (c == Protocol) protocol = parts.size() == 1 && !parts[0].wildcard ? parts[0].literal : "";
    // A special scheme's default port is written as no port at all.
    if (c == Port && parts.size() == 1 && !parts[0].wildcard) {
      if (auto fallback = default_port_for_scheme(protocol); fallback && std::to_string(*fallback) == parts[0].literal) {
        parts.clear();
      }
    }
  }
  return pattern;
}

std::string UrlPattern::pattern_string(Component c) const {
  // Generate a pattern string: wildcards as "*", literal text with the syntax characters escaped.
  std::string out;
  for (const auto& part : parts_[c]) {
    if (part.wildcard) {
      out += '*';
      continue;
    }
    for (char ch : part.literal) {
      if (std::string_view("+*?:{}()\\").find(ch) != std::string_view::npos) out += '\\';
      out += ch;
    }
  }
  return out;
}

bool UrlPattern::match_parts(const std::vector<Part>& parts, std::string_view value) {
  // Glob matching: literals in order, each wildcard taking any run of characters.
  std::size_t p = 0;
  std::size_t v = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_v = 0;
  while (true) {
    if (p < parts.size() && parts[p].wildcard) {
      star = p++;
      star_v = v;
      continue;
    }
    if (p < parts.size() && value.substr(v, parts[p].literal.size()) == parts[p].literal) {
      v += parts[p].literal.size();
      ++p;
      continue;
    }
    if (p == parts.size() && v == value.size()) return true;
    if (star == std::string_view::npos || star_v >= value.size()) return false;
    p = star + 1;
    v = ++star_v;
  }
}

bool UrlPattern::matches(const Url& url) const {
  const std::array<std::string, COMPONENT_COUNT> values = {
      url.scheme(),
      url.username(),
      url.password(),
      url.host(),
      url.port() ? std::to_string(*url.port()) : "",
      url.path(),
      url.query().value_or(""),
      url.fragment().value_or(""),
  };
  for (std::size_t c = 0; c < COMPONENT_COUNT; ++c) {
    if (!match_parts(parts_[c], values[c])) return false;
  }
  return true;
}

}  // namespace quorvane::platform
