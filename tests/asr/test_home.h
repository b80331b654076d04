#pragma once
// A temporary HOME for a test, with the tiny generated model in its model
// folder when asked for.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace lectaro::asr {

class TestHome {
 public:
  TestHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lectaro-home-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("HOME");
    if (old != nullptr) saved_ = old;
    ::setenv("HOME", root_.c_str(), 1);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;
  ~TestHome() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::filesystem::remove_all(root_);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path model() const { return root_ / ".lectaro/models" / LECTARO_MODEL_NAME; }

  // Writes the tiny loudness-detector model that emits these words in turn.
  bool make_model(const std::string& words) const { return make_damaged_model("", words); }

  // The same model spoilt one way: a kind that `make-test-model --damage list` names.
  bool make_damaged_model(const std::string& damage, const std::string& words) const {
    const std::string option = damage.empty() ? "" : "--damage '" + damage + "' ";
    const std::string command = "'" LECTARO_SOURCE_DIR "/tools/make-test-model' " + option + "'" +
                                model().string() + "' " + words;
    return std::system(command.c_str()) == 0;
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

}  // namespace lectaro::asr
