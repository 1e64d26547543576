// The page side of the command bridge on WebKitGTK.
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

inline constexpr const char* PAGE_API = R"JS((() => {
  if (window.quorvane) return;
  let nextId = 1;
  const pending = new Map();
  const channels = new Map();
  const onAnswer = (event) => {
    let answer;
    try { answer = JSON.parse(event.detail); } catch (_) { return; }
    const waiter = pending.get(answer.id);
    if (!waiter) return;
    pending.delete(answer.id);
    if (answer.ok) waiter.resolve(answer.value); else waiter.reject(answer.value);
  };
  const onChannel = (event) => {
    let delivery;
    try { delivery = JSON.parse(event.detail); } catch (_) { return; }
    const channel = channels.get(delivery.channel);
    if (channel && typeof channel.onmessage === 'function') channel.onmessage(delivery.message);
  };
  class Channel {
    constructor() {
      Object.defineProperty(this, 'id', { value: nextId++, enumerable: true });
      this.onmessage = null;
      channels.set(this.id, this);
      document.addEventListener('quorvane:channel', onChannel);  // see invoke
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
      // Listened for again on every call (adding the same listener twice is a no-op): a
      // document rewritten with document.open() has lost every listener registered before.
      document.addEventListener('quorvane:answer', onAnswer);
      // The relay takes the call by cancelling the event. A document that lost its relay
      // (document.open() drops every listener) has no bridge: the call is refused at once.
      const taken = !document.dispatchEvent(new CustomEvent('quorvane:invoke', { detail, cancelable: true }));
      if (!taken) {
        pending.delete(id);
        reject('Command ' + String(key) + ' not allowed by ACL');
      }
    });
  }
  Object.defineProperty(window, 'quorvane', {
    value: Object.freeze({ invoke, Channel }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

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
          const result = JSON.parse(reply);
          answer(call.id, result.ok, result.value);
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
