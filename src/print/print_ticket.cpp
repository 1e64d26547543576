#include "print/print_ticket.h"

namespace quorvane::print {

bool PrintTicket::hand_over() {
  std::lock_guard lock(mutex_);
  State expected = State::Waiting;
  if (!state_.compare_exchange_strong(expected, State::HandedOver)) return expected == State::HandedOver;
  handed_over_at_ = Clock::now();
  return true;
}

bool PrintTicket::withdraw() {
  State expected = State::Waiting;
  if (state_.compare_exchange_strong(expected, State::Withdrawn)) return true;
  return expected == State::Withdrawn;
}

PrintTicket::Clock::time_point PrintTicket::answer_deadline() const {
  std::lock_guard lock(mutex_);
  return handed_over_at_ + answer_wait_;
}

}  // namespace quorvane::print
