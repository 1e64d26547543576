// The stand-in runtime's COM objects: environment, controller, web view and their settings and
// event arguments. Each is reference counted and on the books while alive; a method the
// stand-in does not implement reports itself (webview2_stubs.h).
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "books.h"
#include "webview2_stubs.h"

namespace quorvane::stand_in {

using namespace quorvane::webview2;

// An object answering QueryInterface for IUnknown and its one interface.
template <class Interface, class Stub>
class Object : public Stub {
 public:
  explicit Object(const char* kind) : kind_(kind) { object_born(this, kind); }
  virtual ~Object() { object_gone(this); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || answers(iid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The interfaces this object is reached through (every one of them derives from the next,
  // so they share one pointer).
  virtual bool answers(REFIID iid) const { return iid == __uuidof(Interface); }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (references_ == 0) {
      violation(std::string(kind_) + " released once more than it was referenced");
      return 0;
    }
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  const char* kind_;

 private:
  std::atomic<ULONG> references_{1};
};

// A copy of `text` the caller frees with CoTaskMemFree, as the runtime's out-strings are.
LPWSTR task_string(const std::wstring& text);
// The project's UTF-8 conversion, for the runtime's strings, which may be null.
std::string utf8(const wchar_t* text);

// Whether this run's runtime lacks `interface_name` (QUORVANE_STAND_IN_WITHOUT, a comma-separated
// list of interface names), as an older runtime would.
bool runtime_lacks(const char* interface_name);
// Whether it is older than the runtime that made print settings (and so has none).
bool runtime_before_print_settings();

// The folder of the runtime this copy of the DLL is.
std::wstring own_runtime_folder();

// The schemes the caller registered with its environment ([{"name", "allowedOrigins", ...}]).
void remember_schemes(const nlohmann::json& schemes);

// A new environment, with one reference for the caller.
HRESULT create_environment(ICoreWebView2Environment** out);

}  // namespace quorvane::stand_in
