/*
 * Opens a path read-only without blocking and keeps the descriptor only when fstat shows a regular
 * file, recording its size at the moment of opening. read_at then fills a buffer with positioned
 * reads, which leave the descriptor's file offset untouched.
 */
#include "asr/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lectaro::asr {

Result<RegularFile> RegularFile::open(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error{"missing or unreadable"};
  struct stat attributes;
  if (::fstat(fd, &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
    ::close(fd);
    return Error{"not a regular file"};
  }
  return RegularFile(fd, static_cast<std::uint64_t>(attributes.st_size));
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  // -1 marks the moved-from object, so its destructor closes nothing.
  other.fd_ = -1;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::read_at(std::uint64_t offset, std::size_t n, char* out) const {
  while (n > 0) {
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before n bytes were read, so a short file returns false.
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace lectaro::asr
