#include "platform/bridge/page_relay.h"

#include <random>

#include "platform/json/json_depth.h"
#include "texts/page_texts.h"

namespace quorvane::platform::relay {

namespace {

// The page's refusal of a call that no relay took, built from the shell's own text.
std::string not_allowed_in_script() {
  constexpr std::string_view KEY = "{key}";
  static_assert(texts::NOT_ALLOWED.find(KEY) != std::string_view::npos);
  const auto at = texts::NOT_ALLOWED.find(KEY);
  return nlohmann::json(std::string(texts::NOT_ALLOWED.substr(0, at))).dump() + " + String(key) + " +
         nlohmann::json(std::string(texts::NOT_ALLOWED.substr(at + KEY.size()))).dump();
}

// window.quorvane over a transport: a function of connect(onAnswer, onChannel), which hands
// the page API's two receivers to the engine's relay and gives back post(callText), true when
// the relay took the call.
const std::string page_api_over = std::string(R"JS((connect) => {
  if (window.quorvane) return;
  let nextId = 1;
  const pending = new Map();
  const channels = new Map();
  const onAnswer = (text) => {
    let answer;
    try { answer = JSON.parse(text); } catch (_) { return; }
    const waiter = pending.get(answer.id);
    if (!waiter) return;
    pending.delete(answer.id);
    if (answer.ok) waiter.resolve(answer.value); else waiter.reject(answer.value);
  };
  const onChannel = (text) => {
    let delivery;
    try { delivery = JSON.parse(text); } catch (_) { return; }
    const channel = channels.get(delivery.channel);
    if (channel && typeof channel.onmessage === 'function') channel.onmessage(delivery.message);
  };
  const post = connect(onAnswer, onChannel);
  class Channel {
    constructor() {
      Object.defineProperty(this, 'id', { value: nextId++, enumerable: true });
      this.onmessage = null;
      channels.set(this.id, this);
    }
    toJSON() { return '__QUORVANE_CHANNEL__:' + this.id; }
  }
  function invoke(key, args = {}) {
    return new Promise((resolve, reject) => {
      let detail;
      const id = nextId++;
      try {
        detail = JSON.stringify({ id, key: String(key), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      if (!post(detail)) {
        pending.delete(id);
        reject()JS") + not_allowed_in_script() + R"JS();
      }
    });
  }
  Object.defineProperty(window, 'quorvane', {
    value: Object.freeze({ invoke, Channel }),
    writable: false, configurable: false, enumerable: false,
  });
})JS";

}  // namespace

const char* const PAGE_API_OVER = page_api_over.c_str();

namespace {

// Over document events: the relay takes a "quorvane:invoke" event by cancelling it and answers
// with "quorvane:answer" and "quorvane:channel" events.
const char* const OVER_DOCUMENT_EVENTS = R"JS((onAnswer, onChannel) => {
  const answerListener = (event) => onAnswer(event.detail);
  const channelListener = (event) => onChannel(event.detail);
  const listen = () => {
    document.addEventListener('quorvane:answer', answerListener);
    document.addEventListener('quorvane:channel', channelListener);
  };
  listen();
  return (detail) => {
    // Listened for again on every call (adding the same listener twice is a no-op): a
    // document rewritten with document.open() has lost every listener registered before.
    listen();
    // A document that lost its relay (document.open() drops every listener) has no bridge:
    // nothing takes the call, which is refused at once.
    return !document.dispatchEvent(new CustomEvent('quorvane:invoke', { detail, cancelable: true }));
  };
})JS";
const std::string page_api_over_document_events =
    std::string("(") + PAGE_API_OVER + ")(" + OVER_DOCUMENT_EVENTS + ");";
}  // namespace

const char* const PAGE_API = page_api_over_document_events.c_str();

std::string new_window_token() {
  static std::random_device device;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += HEX[device() & 0xF];
  return token;
}

namespace {

Result<RelayedCall> relayed_call_of(nlohmann::json message) {
  if (!message.is_object() || !message.contains("key") || !message["key"].is_string()) return fail(MALFORMED_CALL);
  RelayedCall call;
  call.key = message["key"].get<std::string>();
  if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  if (auto token = message.find("token"); token != message.end() && token->is_string()) call.token = *token;
  if (auto url = message.find("url"); url != message.end() && url->is_string()) call.url = *url;
  if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) call.id = *id;
  return call;
}

}  // namespace

Result<RelayedCall> parse_relayed_call(std::string_view text) {
  if (platform::nested_deeper_than(text, MAX_CALL_DEPTH)) return fail(CALL_TOO_DEEP);
  return relayed_call_of(nlohmann::json::parse(text, nullptr, false));
}

namespace {

// Reads a call text only as far as its "id": the call it answers is known even when the text
// goes wrong after it (a lone surrogate in a key, a cut text) or nests deeper than any parser
// should follow. Nothing of the text is kept.
class CallIdReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::uint64_t id = 0;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t value) override {
    if (depth_ == 1 && at_id_) {
      id = value;
      return false;  // found: the rest is not read
    }
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& name) override {
    at_id_ = depth_ == 1 && name == "id";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // not a call object
    return open();
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar() {
    at_id_ = false;
    return depth_ != 0;
  }
  bool open() {
    at_id_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return depth_ != 0;
  }

  std::size_t depth_ = 0;
  bool at_id_ = false;
};

}  // namespace

std::uint64_t refused_call_id(std::string_view text) {
  CallIdReader reader;
  (void)nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, false);
  return reader.id;
}

Result<RelayedCall> parse_page_call(std::string_view text, std::string url) {
  auto call = parse_relayed_call(text);
  if (!call) return call;
  call->token.clear();
  call->url = std::move(url);
  return call;
}

std::string not_allowed(const std::string& key) { return texts::fill(texts::NOT_ALLOWED, {key}); }

std::string caller_document_url(const std::string& reported_url, const std::string& committed_url) {
  return committed_url.rfind("about:", 0) == 0 ? committed_url : reported_url;
}

bool is_own_scheme_url(const std::string& url, const std::set<std::string, std::less<>>& own_schemes) {
  const auto colon = url.find(':');
  return colon != std::string::npos && own_schemes.contains(std::string_view(url).substr(0, colon));
}

nlohmann::json answer(bool ok, nlohmann::json value) { return {{"ok", ok}, {"value", std::move(value)}}; }

std::string answer_text(std::uint64_t id, bool ok, const nlohmann::json& value) {
  return "{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":") +
         value.dump() + "}";
}

}  // namespace quorvane::platform::relay
