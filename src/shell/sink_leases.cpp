/*
 * Counts leases out under one mutex. Each lease is a null shared_ptr whose deleter decrements the
 * count and wakes the waiters at zero.
 */
#include "shell/sink_leases.h"

namespace lectaro {

SinkLeases::Lease SinkLeases::take() {
  {
    std::lock_guard lock(count_->mutex);
    ++count_->out;
  }
  return Lease(nullptr, [count = count_](void*) {
    std::lock_guard lock(count->mutex);
    if (--count->out == 0) count->returned.notify_all();
  });
}

bool SinkLeases::wait_all_returned(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(count_->mutex);
  return count_->returned.wait_until(lock, deadline, [&] { return count_->out == 0; });
}

}  // namespace lectaro
