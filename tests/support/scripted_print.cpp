#include "support/scripted_print.h"

#include <cstdio>

#include "platform/win32/webview2/print_page_setup.h"

namespace quorvane::testing {

namespace {

using platform::PrintOrientation;

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// Takes a page set-up as the WebView2 backend does, property by property in inches, and records
// each property it is given.
class ScriptedSettings final : private platform::webview2::InchPrintSettings {
 public:
  explicit ScriptedSettings(std::shared_ptr<PrintScript> s) : s_(std::move(s)) {}
  platform::PageSetupApplied apply(const platform::PageSetup& page) {
    return platform::webview2::apply_page_setup(page, *this, s_->printer_length_mm);
  }

 private:
  Result<void> put_print_backgrounds(bool on) override { return put("backgrounds", on ? "1" : "0"); }
  Result<void> put_header_and_footer(bool on) override { return put("header_footer", on ? "1" : "0"); }
  Result<void> put_orientation(PrintOrientation o) override {
    return put("orientation", o == PrintOrientation::Portrait ? "portrait" : "landscape");
  }
  Result<void> put_page_width(double v) override { return put("width", number(v)); }
  Result<void> put_page_height(double v) override { return put("height", number(v)); }
  Result<void> put_margin_top(double v) override { return put("margin_top", number(v)); }
  Result<void> put_margin_bottom(double v) override { return put("margin_bottom", number(v)); }
  Result<void> put_margin_left(double v) override { return put("margin_left", number(v)); }
  Result<void> put_margin_right(double v) override { return put("margin_right", number(v)); }
  Result<void> put_custom_media_size() override { return put("media", "custom"); }

  Result<void> put(const std::string& name, const std::string& value) {
    s_->calls.push_back(name + "=" + value);
    if (s_->refused.count(name) != 0) return fail(name + " refused");
    return {};
  }
  std::shared_ptr<PrintScript> s_;
};

// The script follows no job of its own: its completions are what the test gives, and the
// answer deadline is the caller's alone.
class ScriptedAdapter final : public platform::PrintAdapter {
 public:
  explicit ScriptedAdapter(std::shared_ptr<PrintScript> s) : s_(std::move(s)) {}

  platform::PrintStart print(platform::PrintRequest request) override {
    using platform::PrintNotStarted;
    using platform::PrintRefusal;
    if (s_->web_view_error) return PrintNotStarted{PrintRefusal::WebViewUnavailable, *s_->web_view_error};
    if (s_->silent_print_error) return PrintNotStarted{PrintRefusal::CannotPrintSilently, *s_->silent_print_error};
    if (s_->settings_error) return PrintNotStarted{PrintRefusal::SettingsNotMade, *s_->settings_error};
    const platform::PageSetupApplied applied = ScriptedSettings(s_).apply(request.page);
    s_->calls.push_back("print");
    ++s_->prints;
    if (s_->print_error) return PrintNotStarted{PrintRefusal::PrintCallFailed, *s_->print_error, applied};
    // The print reaches the printer when its completion is delivered (later, for a queue).
    auto deliver = [s = s_, done = std::move(request.on_completed), hand_over = std::move(request.hand_over)] {
      if (hand_over && !hand_over()) {
        ++s->withdrawn;
        platform::PrintCompletion withdrawn;
        withdrawn.withdrawn = true;
        done(withdrawn);
        return;
      }
      ++s->handed_over;
      if (!s->completion) return;
      auto answer = [done, completion = *s->completion] { done(completion); };
      if (s->answer_later) {
        s->answer_later(answer);
      } else {
        answer();
      }
    };
    if (s_->later) {
      s_->later(deliver);
    } else {
      deliver();
    }
    return platform::PrintStarted{applied};
  }

 private:
  std::shared_ptr<PrintScript> s_;
};

}  // namespace

std::unique_ptr<platform::PrintAdapter> make_scripted_adapter(std::shared_ptr<PrintScript> script) {
  return std::make_unique<ScriptedAdapter>(std::move(script));
}

}  // namespace quorvane::testing
