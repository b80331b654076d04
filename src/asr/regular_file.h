#pragma once
// A model file opened for reading without ever waiting on it: a FIFO, a
// device or a folder at its path is refused, not opened for good.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace lectaro::asr {

class RegularFile {
 public:
  // Errors: "missing or unreadable", "not a regular file".
  static Result<RegularFile> open(const std::string& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  std::uint64_t size() const { return size_; }

  // Exactly n bytes from offset into out; false on a read error or at the end.
  bool read_at(std::uint64_t offset, std::size_t n, char* out) const;

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_;
  std::uint64_t size_;
};

}  // namespace lectaro::asr
