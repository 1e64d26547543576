// The COM references and callbacks of the WebView2 backend: every reference taken is given back,
// a callback lives exactly as long as its references, and nothing escapes into the caller.
#include "platform/win32/webview2/com.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "webview2_interfaces.h"

namespace quorvane::platform::webview2 {
namespace {

using quorvane::webview2::ICoreWebView2ExecuteScriptCompletedHandler;
using quorvane::webview2::ICoreWebView2WebMessageReceivedEventHandler;

// An object that counts its references and says when it goes.
struct Counted final : IUnknown {
  ULONG references = 1;
  bool* gone = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references;
    if (left == 0) {
      *gone = true;
      delete this;
    }
    return left;
  }
};

TEST(WebView2ComTest, ComPtrGivesBackEveryReferenceItTakes) {
  bool gone = false;
  auto* object = new Counted;
  object->gone = &gone;
  {
    auto owner = ComPtr<IUnknown>::adopt(object);
    EXPECT_EQ(object->references, 1u);
    ComPtr<IUnknown> second = owner;
    EXPECT_EQ(object->references, 2u);
    ComPtr<IUnknown> moved = std::move(second);
    EXPECT_EQ(object->references, 2u);
    EXPECT_FALSE(second);
    auto borrowed = ComPtr<IUnknown>::copy(object);
    EXPECT_EQ(object->references, 3u);
    borrowed.reset();
    moved = nullptr;
    EXPECT_EQ(object->references, 1u);
    EXPECT_FALSE(owner.query<ICoreWebView2ExecuteScriptCompletedHandler>()) << "an interface it does not have";
    IUnknown* handed = owner.detach();
    EXPECT_EQ(handed->Release(), 0u);
  }
  EXPECT_TRUE(gone);
}

TEST(WebView2ComTest, ACallbackRunsItsFunctionAndLivesAsLongAsItsReferences) {
  int calls = 0;
  std::wstring seen;
  auto handler = make_callback<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT error, LPCWSTR json) {
    ++calls;
    seen = json;
    return error;
  });
  EXPECT_EQ(handler->Invoke(S_FALSE, L"{\"a\":1}"), S_FALSE);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, L"{\"a\":1}");

  auto as_unknown = handler.query<IUnknown>();
  ASSERT_TRUE(as_unknown);
  auto again = as_unknown.query<ICoreWebView2ExecuteScriptCompletedHandler>();
  EXPECT_EQ(again.get(), handler.get());
  EXPECT_FALSE(handler.query<ICoreWebView2WebMessageReceivedEventHandler>());
  as_unknown.reset();
  again.reset();
  EXPECT_EQ(handler->AddRef(), 2u);
  EXPECT_EQ(handler->Release(), 1u);

  // A function that throws answers the caller with a failure; nothing crosses into it.
  auto throwing = make_callback<ICoreWebView2ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) -> HRESULT { throw std::runtime_error("lost"); });
  EXPECT_EQ(throwing->Invoke(S_OK, L""), E_UNEXPECTED);
}

}  // namespace
}  // namespace quorvane::platform::webview2
