// The WebView2 declarations the backend compiles against, held against the interface table:
// each declared interface's IID, and each declared method's slot as the compiled vtable has it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "webview2_declared.h"
#include "windows/wine_paths.h"

namespace quorvane::webview2 {
namespace {

std::string iid_text(const GUID& id) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

struct Table {
  std::map<std::string, std::string> iids;
  std::map<std::pair<std::string, std::string>, std::size_t> slots;
  std::map<std::string, std::size_t> method_counts;
};

Table read_table() {
  Table table;
  std::ifstream in(windows::wine_path(QUORVANE_WEBVIEW2_INTERFACES));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, iid, base, slot, method;
    std::getline(fields, name, '\t');
    std::getline(fields, iid, '\t');
    std::getline(fields, base, '\t');
    std::getline(fields, slot, '\t');
    std::getline(fields, method, '\t');
    table.iids[name] = iid;
    table.slots[{name, method}] = std::stoul(slot);
    ++table.method_counts[name];
  }
  return table;
}

TEST(WebView2DeclarationsTest, EveryDeclaredInterfaceAndSlotIsTheTables) {
  const Table table = read_table();
  ASSERT_GT(table.iids.size(), 200u) << "the interface table was not read";

  const auto interfaces = declared::interfaces();
  ASSERT_FALSE(interfaces.empty());
  for (const auto& declared : interfaces) {
    ASSERT_TRUE(table.iids.count(declared.name)) << declared.name;
    EXPECT_EQ(iid_text(declared.iid), table.iids.at(declared.name)) << declared.name;
  }
  std::map<std::string, std::size_t> declared_counts;
  for (const auto& method : declared::methods()) {
    const auto it = table.slots.find({method.interface_name, method.method});
    ASSERT_NE(it, table.slots.end()) << method.interface_name << "::" << method.method;
    EXPECT_EQ(method.slot, it->second) << method.interface_name << "::" << method.method;
    ++declared_counts[method.interface_name];
  }
  // No slot left out: every method of a declared interface is declared (a placeholder at least).
  for (const auto& declared : interfaces) {
    EXPECT_EQ(declared_counts[declared.name], table.method_counts.at(declared.name)) << declared.name;
  }
  // The slots a shell relies on most, spelled out.
  const std::map<std::pair<std::string, std::string>, std::size_t> landmarks = {
      {{"ICoreWebView2", "Navigate"}, 5},
      {{"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated"}, 27},
      {{"ICoreWebView2", "PostWebMessageAsJson"}, 32},
      {{"ICoreWebView2", "add_WebMessageReceived"}, 34},
      {{"ICoreWebView2", "add_WebResourceRequested"}, 55},
      {{"ICoreWebView2Controller", "get_CoreWebView2"}, 25},
  };
  for (const auto& method : declared::methods()) {
    auto it = landmarks.find({method.interface_name, method.method});
    if (it != landmarks.end()) {
      EXPECT_EQ(method.slot, it->second) << method.method;
    }
  }
}

}  // namespace
}  // namespace quorvane::webview2
