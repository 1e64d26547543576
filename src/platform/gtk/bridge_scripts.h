// The relay of the command bridge on WebKitGTK (the page API is shared: page_relay.h).
//
// Page code talks to window.quorvane (main world); the relay lives in an isolated script
// world that page code cannot see or tamper with. The relay reads the document's URL itself,
// carries the window's token (set by the shell, never visible to the page), and posts each
// call to the shell's message handler without reading or writing it again: every call pays
// for the relay, so it does the least it can. Both are injected into top-level documents only, so
// frames have no bridge at all.
#pragma once

namespace quorvane::platform::gtk_scripts {

inline constexpr const char* BRIDGE_WORLD = "quorvane-bridge";
inline constexpr const char* MESSAGE_HANDLER = "quorvane";

inline constexpr const char* RELAY = R"JS((() => {
  let token = null;
  const waiting = [];
  const answer = (id, ok, value) => document.dispatchEvent(
      new CustomEvent('quorvane:answer', { detail: JSON.stringify({ id, ok, value }) }));
  // The call goes on as the page wrote it, behind the token and the URL (see
  // parse_framed_call); the shell's reply is the page's answer, id included.
  const post = (text) => {
    window.webkit.messageHandlers.quorvane.postMessage(token + '\n' + location.href + '\n' + text).then(
        (reply) => document.dispatchEvent(new CustomEvent('quorvane:answer', { detail: reply })),
        (error) => {
          let call;
          try { call = JSON.parse(text); } catch (_) { return; }
          answer(call.id, false, String(error && error.message || error));
        });
  };
  globalThis.__quorvaneSetToken = (value) => {
    token = value;
    waiting.splice(0).forEach(post);
  };
  globalThis.__quorvaneChannel = (channel, message) => document.dispatchEvent(
      new CustomEvent('quorvane:channel', { detail: JSON.stringify({ channel, message }) }));
  document.addEventListener('quorvane:invoke', (event) => {
    if (typeof event.detail !== 'string') return;
    event.preventDefault();
    if (token === null) waiting.push(event.detail); else post(event.detail);
  });
})();)JS";

}  // namespace quorvane::platform::gtk_scripts
