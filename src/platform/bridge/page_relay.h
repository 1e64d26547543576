// What both web-view backends share of the bridge between a page and the shell: the page API
// every top document gets, the window tokens, the relay's message and the rules that turn it
// into a PageCall, and the answer's form.
//
// A page calls window.quorvane.invoke(key, args); the page API hands the call to the relay
// (a document event the relay takes by cancelling it); the relay adds the window's token and
// posts the call to the shell through the engine's message channel; the shell answers
// {"ok": bool, "value": ...}, which the relay turns back into the page's promise.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/bridge/bridge.h"
#include "platform/result.h"

namespace quorvane::platform::relay {

// window.quorvane (invoke, Channel), the part of the bridge page code sees. Each engine's relay
// listens for its "quorvane:invoke" events and answers with "quorvane:answer" and
// "quorvane:channel" events.
extern const char* const PAGE_API;

// A fresh window token: 32 hexadecimal digits from the system's random source. Only the shell
// and the window's relay know it; a call without the token of a window of the application is
// refused.
std::string new_window_token();

// One call as the relay posts it: {"token", "key", "args"} plus, depending on the engine, the
// document's URL ("url") and the relay's call number ("id").
struct RelayedCall {
  std::string token;
  std::string key;
  nlohmann::json args = nlohmann::json::object();
  std::string url;
  std::uint64_t id = 0;
};

// The page's text for a call the shell cannot read.
inline constexpr const char* MALFORMED_CALL = "malformed page call";

// Reads a relayed call; fails with MALFORMED_CALL when it is not an object with a string key.
Result<RelayedCall> parse_relayed_call(std::string_view text);

// Reads a call whose relay frames the page's text rather than writing it again (WebKitGTK):
// the window's token, a line feed, the document's URL, a line feed, then the page's call
// {"id", "key", "args"} as the page wrote it. Token and URL are the frame's alone: whatever the
// page's text says of either is not read. Fails with MALFORMED_CALL as parse_relayed_call does,
// and when the frame is incomplete.
Result<RelayedCall> parse_framed_call(std::string_view message);

// The refusal a call gets that comes from no document of a window of the application.
std::string not_allowed(const std::string& key);

// The URL the access table judges a call by. A document that is an about: page of its window
// (a pop-up its opener wrote into with document.open(), which then reports the opener's URL)
// is a page-made document: the window's own committed URL decides then.
std::string caller_document_url(const std::string& reported_url, const std::string& committed_url);

// Whether `url` is one of the application's own schemes.
bool is_own_scheme_url(const std::string& url, const std::set<std::string, std::less<>>& own_schemes);

// {"ok": ok, "value": value}
nlohmann::json answer(bool ok, nlohmann::json value);

// The text of {"id": id, "ok": ok, "value": value}, the answer as the page API reads it.
std::string answer_text(std::uint64_t id, bool ok, const nlohmann::json& value);

}  // namespace quorvane::platform::relay
