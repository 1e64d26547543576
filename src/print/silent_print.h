// The step that prints: builds print settings from the paper request, starts a dialog-less
// print of the web view's current document on the default printer, and turns its completion
// into exactly one PrintOutcome. Runs on the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/print/print.h"
#include "print/paper.h"
#include "print/print_outcome.h"

namespace quorvane::print {

// Completion handlers kept referenced per UI thread (the four most recent prints).
inline constexpr std::size_t KEPT_COMPLETION_HANDLERS = 4;

// Sends one outcome itself on the early failures; otherwise the completion sends it.
// `hand_over` is asked right before the print goes to the printing system (see
// platform::PrintRequest); empty: always.
// `answer_deadline` tells when the caller stops waiting (see PrintRequest::answer_deadline).
void silent_print(platform::PrintAdapter& adapter, const PaperSpec& paper, OutcomeSender result,
                  std::function<bool()> hand_over = nullptr,
                  std::function<std::chrono::steady_clock::time_point()> answer_deadline = nullptr);

// Maps a completion (error code, print status) to the outcome and its record, and sends it.
void on_print_completed(const platform::PrintCompletion& completion, const OutcomeSender& result);

// How many completion handlers this thread keeps referenced (for tests).
std::size_t kept_completion_handlers();

}  // namespace quorvane::print
