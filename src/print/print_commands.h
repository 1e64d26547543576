// The page commands print_html, print_url and print_now. Each decodes its arguments at once
// (answering argument errors straight away), then runs as a task that answers the page when
// the print has an outcome.
#pragma once

#include "platform/bridge/bridge.h"

namespace quorvane::print {

void start_print_html(platform::CommandInvocation invocation);
void start_print_url(platform::CommandInvocation invocation);
void start_print_now(platform::CommandInvocation invocation);

}  // namespace quorvane::print
