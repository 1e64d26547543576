#include "platform/win32/webview2/environment_options.h"

#include <atomic>
#include <cwchar>

#include "platform/win32/webview2/runtime_discovery.h"
#include "platform/win32_text/win32_text.h"

namespace quorvane::platform::webview2 {

namespace {

using namespace quorvane::webview2;

// A copy the runtime frees with CoTaskMemFree.
LPWSTR task_copy(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

HRESULT give_text(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = task_copy(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  explicit SchemeRegistration(const OwnScheme& scheme)
      : name_(win32::wide(scheme.name)), secure_(scheme.treat_as_secure ? TRUE : FALSE) {
    for (const auto& origin : scheme.allowed_origins) allowed_origins_.push_back(win32::wide(origin));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return give_text(name_, name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    if (secure == nullptr) return E_POINTER;
    *secure = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL secure) override {
    secure_ = secure;
    return S_OK;
  }
  // An array the caller frees with CoTaskMemFree, as it frees each of its texts.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (allowed_origins_.empty()) return S_OK;
    auto** array = static_cast<LPWSTR*>(CoTaskMemAlloc(allowed_origins_.size() * sizeof(LPWSTR)));
    if (array == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < allowed_origins_.size(); ++i) {
      array[i] = task_copy(allowed_origins_[i]);
      if (array[i] == nullptr) {
        for (std::size_t j = 0; j < i; ++j) CoTaskMemFree(array[j]);
        CoTaskMemFree(array);
        return E_OUTOFMEMORY;
      }
    }
    *count = static_cast<UINT32>(allowed_origins_.size());
    *origins = array;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has_authority) override {
    if (has_authority == nullptr) return E_POINTER;
    *has_authority = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  ~SchemeRegistration() = default;
  std::wstring name_;
  BOOL secure_;
  std::vector<std::wstring> allowed_origins_;
  std::atomic<ULONG> references_{1};
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions(const std::vector<OwnScheme>& schemes, const std::string& additional_browser_arguments)
      : additional_browser_arguments_(win32::wide(additional_browser_arguments)) {
    for (const auto& scheme : schemes) {
      schemes_.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration(scheme)));
    }
  }

  // Both bases are IUnknown: one set of the three, reached through either.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (iid == __uuidof(ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // Nothing beyond the runtime's defaults but what the machine adds (the loader appends the
  // environment's or the policy's arguments to the application's, which are none), the
  // system's language; the runtime version the declarations were made for (the loader has
  // checked the minimum).
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give_text(additional_browser_arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give_text(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give_text(win32::wide(DECLARATIONS_RUNTIME_VERSION), value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                          ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (schemes_.empty()) return S_OK;
    auto** array = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (array == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      array[i] = schemes_[i].get();
      array[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = array;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  ~EnvironmentOptions() = default;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
  std::wstring additional_browser_arguments_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::vector<OwnScheme> schemes,
                                                                 const std::string& additional_browser_arguments) {
  return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(schemes, additional_browser_arguments));
}

}  // namespace quorvane::platform::webview2
