#include "asr/recognizer_turns.h"

#include <chrono>
#include <utility>

namespace lectaro::asr {
namespace {

// The model being built and one other: a stopped run winding down beside
// the run started after it.
constexpr int kModelsInMemory = 2;
constexpr auto kRecheck = std::chrono::milliseconds(100);

}  // namespace

// The turn, taken under the lock; given back however the work in it ends.
class RecognizerTurns::Turn {
 public:
  Turn(State& state, std::unique_lock<std::mutex>& lock) : state_(state), lock_(lock) {
    state_.busy = true;
    lock_.unlock();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() {
    lock_.lock();
    state_.busy = false;
    state_.alive += alive_change;
    state_.changed.notify_all();
  }

  int alive_change = 0;

 private:
  State& state_;
  std::unique_lock<std::mutex>& lock_;
};

RecognizerTurns::Held::Held(std::shared_ptr<State> state, Recognizer recognizer)
    : state_(std::move(state)), recognizer_(std::move(recognizer)) {}

RecognizerTurns::Held::~Held() {
  if (!state_) return;  // moved from
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return !state_->busy; });
  Turn turn(*state_, lock);
  recognizer_.reset();
  turn.alive_change = -1;
}

std::optional<Result<RecognizerTurns::Held>> RecognizerTurns::build(
    const Build& build, const RunningFlag& running) const {
  const auto stopped = [&running] { return !running->load(std::memory_order_relaxed); };
  std::unique_lock lock(state_->mutex);
  while (state_->busy || state_->alive + 1 > kModelsInMemory) {
    if (stopped()) return std::nullopt;
    state_->changed.wait_for(lock, kRecheck);
  }
  if (stopped()) return std::nullopt;
  Result<Recognizer> built = [&] {
    Turn turn(*state_, lock);
    Result<Recognizer> made = build();
    if (made) turn.alive_change = 1;
    return made;
  }();
  if (!built) return Result<Held>(built.failure());
  return Result<Held>(Held(state_, std::move(built).value()));
}

}  // namespace lectaro::asr
