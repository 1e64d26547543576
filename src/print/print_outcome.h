// The outcome of one print: success, or a failure text the page receives unchanged.
#pragma once

#include "platform/async/channel.h"
#include "platform/result.h"

namespace quorvane::print {

using PrintOutcome = Result<void>;
using OutcomeSender = platform::Sender<PrintOutcome>;
using OutcomeReceiver = platform::Receiver<PrintOutcome>;

}  // namespace quorvane::print
