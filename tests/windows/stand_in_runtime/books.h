// What the stand-in runtime keeps account of: the objects alive, the calls it was asked to make,
// and every rule broken — a call from a thread other than the one that created the environment,
// a reference released once too often, a method nobody was meant to call.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::stand_in {

// Appends a call to the record (JSON lines, to QUORVANE_STAND_IN_RECORD when set).
void record(const nlohmann::json& entry);
// A rule broken: kept for the report and recorded.
void violation(const std::string& what);
// Checks that the caller is on the runtime's UI thread (the thread that asked for the
// environment).
void on_ui_thread(const char* method);
void set_ui_thread(DWORD thread);

void object_born(const void* object, const char* kind);
void object_gone(const void* object);

// {"live": [kinds of objects still alive], "violations": [texts]}
nlohmann::json report();

// This copy of the stand-in DLL.
HINSTANCE this_module();

// Runs `task` later on the UI thread, through its message loop (a message-only window).
void post(std::function<void()> task);

}  // namespace quorvane::stand_in
