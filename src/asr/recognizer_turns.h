#pragma once
// How the listening runs of one program take turns with the model: one at a
// time checks the model and builds its recogniser, or releases one, and a
// build waits while two recognisers are alive. However the presses come, no
// more than two models are in memory, and onnxruntime never sets up its
// environment while another run's goes away (it is one per process).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "asr/listening.h"
#include "asr/recognizer.h"
#include "common/result.h"

namespace lectaro::asr {

class RecognizerTurns {
  struct State;
  class Turn;

 public:
  // A recogniser built in its turn; it goes back in a turn of its own.
  class Held {
   public:
    Held(std::shared_ptr<State> state, Recognizer recognizer);
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held();

    const SherpaOnnxOnlineRecognizer* get() const { return recognizer_.get(); }

   private:
    std::shared_ptr<State> state_;
    Recognizer recognizer_;
  };

  using Build = std::function<Result<Recognizer>()>;

  // Waits for the turn, then builds. None, and nothing built, when `running`
  // reads false first: it is read at least once per poll interval while
  // the run waits.
  std::optional<Result<Held>> build(const Build& build, const RunningFlag& running) const;

 private:
  struct State {
    // Held with no other lock, and never during a build or a release.
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;  // a build or a release is under way
    int alive = 0;      // recognisers built and not yet released
  };
  // Copies share the turns: every run of the program holds one.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lectaro::asr
