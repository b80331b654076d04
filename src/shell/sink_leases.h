#pragma once
// The listening runs' hold on the program: each run's event sink carries a
// lease, and a worker lets its sink go only after its recogniser and its
// microphone, so with no lease out no worker uses anything of the program.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace lectaro {

class SinkLeases {
 public:
  using Lease = std::shared_ptr<void>;

  // Returned when the last copy of it goes.
  Lease take();

  // True once every lease taken has been returned; false when the deadline
  // came first.
  bool wait_all_returned(std::chrono::steady_clock::time_point deadline);

 private:
  // Shared with the leases, which may outlive their lender.
  struct Count {
    // The innermost lock: taken under the listening slot's, and nothing is
    // taken under it.
    std::mutex mutex;
    std::condition_variable returned;
    int out = 0;
  };
  std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace lectaro
