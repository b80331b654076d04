#pragma once
// Stands in for the sound server in a listening run: each step of the
// run's set-up answers as the test says, and what the run did with the
// device is counted.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/input.h"

namespace lectaro::asr {

struct StandInInput final : audio::AudioInput {
  // How each step answers: an error text where it fails.
  struct Answers {
    int lookups_finding_none = 0;  // the first lookups find no device
    std::optional<std::string> config_error = std::nullopt;
    std::optional<std::string> build_error = std::nullopt;
    std::optional<std::string> play_error = std::nullopt;
    bool play_waits_for_release = false;  // play returns only once released
  };

  // Shared with what the run holds, which may outlive the input.
  struct Seen {
    std::atomic<int> lookups{0};
    std::atomic<int> streams_built{0};
    std::atomic<int> streams_alive{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool playing = false;
    bool released = false;

    void release_play() {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
  };

  explicit StandInInput(Answers a) : answers(std::move(a)) {}

  Result<std::unique_ptr<audio::InputDevice>> default_input_device() const override {
    if (seen->lookups.fetch_add(1) < answers.lookups_finding_none) {
      return Error{"the sound server offers no input device"};
    }
    return std::unique_ptr<audio::InputDevice>(std::make_unique<Device>(answers, seen));
  }

  Answers answers;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

 private:
  class Stream final : public audio::InputStream {
   public:
    Stream(const Answers& answers, std::shared_ptr<Seen> seen, audio::DataCallback on_data)
        : answers_(answers), seen_(std::move(seen)), on_data_(std::move(on_data)) {
      seen_->streams_built.fetch_add(1);
      seen_->streams_alive.fetch_add(1);
    }
    ~Stream() override {
      on_data_ = nullptr;
      seen_->streams_alive.fetch_sub(1);
    }

    Status play() override {
      if (answers_.play_waits_for_release) {
        std::unique_lock lock(seen_->mutex);
        seen_->playing = true;
        seen_->changed.notify_all();
        seen_->changed.wait(lock, [this] { return seen_->released; });
      }
      if (answers_.play_error) return Error{*answers_.play_error};
      return Ok{};
    }

   private:
    Answers answers_;
    std::shared_ptr<Seen> seen_;
    audio::DataCallback on_data_;
  };

  class Device final : public audio::InputDevice {
   public:
    Device(Answers answers, std::shared_ptr<Seen> seen)
        : answers_(std::move(answers)), seen_(std::move(seen)) {}

    Result<audio::InputConfig> default_input_config() const override {
      if (answers_.config_error) return Error{*answers_.config_error};
      return audio::InputConfig{2, 48000};
    }

    Result<std::unique_ptr<audio::InputStream>> build_input_stream(
        const audio::InputConfig&, audio::DataCallback on_data,
        audio::ErrorCallback) const override {
      if (answers_.build_error) return Error{*answers_.build_error};
      return std::unique_ptr<audio::InputStream>(
          std::make_unique<Stream>(answers_, seen_, std::move(on_data)));
    }

   private:
    Answers answers_;
    std::shared_ptr<Seen> seen_;
  };
};

}  // namespace lectaro::asr
