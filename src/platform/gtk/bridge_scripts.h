// The relay of the command bridge on WebKitGTK (the page API is shared: page_relay.h).
//
// Page code talks to window.quorvane (main world); the relay lives in an isolated script
// world that page code cannot see or tamper with. The relay reads the document's URL itself,
// carries the window's token (set by the shell, never visible to the page), and posts each
// call to the shell's message handler. Both are injected into top-level documents only, so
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
  const post = (text) => {
    let call;
    try { call = JSON.parse(text); } catch (_) { return; }
    window.webkit.messageHandlers.quorvane
        .postMessage(JSON.stringify({ token, url: location.href, key: call.key, args: call.args }))
        .then((reply) => {
          // The shell's reply is the JSON object {"ok", "value"}: the answer is that object
          // with the call's id in front, spliced rather than parsed and written again.
          document.dispatchEvent(new CustomEvent('quorvane:answer', {
            detail: '{"id":' + JSON.stringify(call.id) + ',' + reply.slice(1) }));
        }, (error) => answer(call.id, false, String(error && error.message || error)));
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
