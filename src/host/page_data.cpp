/*
 * Prepares the folders where the webview keeps the page's data and cache, each under the user's
 * data or cache folder. For each folder it checks that the path is UTF-8 text and absolute, checks
 * any home folder the path lies inside, creates what is missing and proves the folder can be
 * written with a probe file. prove_room runs on its own and reserves the needed bytes in a probe
 * file, so a full disk is found before WebKit writes the storage. Failures come back as text with
 * the path made valid UTF-8.
 */
#include "host/page_data.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lectaro::host {

namespace {

// Paths reach the page as text: bytes that are not UTF-8 are shown as U+FFFD.
std::string shown(const std::string& path) {
  gchar* valid = g_utf8_make_valid(path.c_str(), -1);
  std::string text = valid;
  g_free(valid);
  return text;
}

// Trailing slashes are trimmed and one slash is added back, so a folder of "/home/u//" becomes the
// prefix "/home/u/" and "/home/u2/x" does not count as inside it; the root folder stays "/".
bool lies_inside(const std::string& path, const std::string& folder) {
  std::string prefix = folder;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix != "/") prefix += '/';
  return path.starts_with(prefix);
}

// stat follows symbolic links, so a link to a folder passes as a folder.
Status check_home(const std::string& home) {
  struct stat attributes;
  if (::stat(home.c_str(), &attributes) != 0)
    return Error{"the home folder " + shown(home) + " does not exist"};
  if (!S_ISDIR(attributes.st_mode))
    return Error{"the home folder " + shown(home) + " is not a folder"};
  return Ok{};
}

// The XXXXXX is replaced with a unique name, so an existing file is never touched. The probe
// writes one byte, so being able to create the file is not enough to pass.
Status prove_writable(const std::string& folder) {
  std::string probe = folder + "/.write-check-XXXXXX";
  int fd = g_mkstemp_full(probe.data(), O_RDWR, 0600);
  if (fd < 0) return Error{"cannot write in " + shown(folder) + ": " + std::strerror(errno)};
  const bool written = ::write(fd, "", 1) == 1;
  // Saved at once, because close and unlink may change errno before the message is built.
  const int write_errno = errno;
  ::close(fd);
  g_unlink(probe.c_str());
  if (!written)
    return Error{"cannot write in " + shown(folder) + ": " + std::strerror(write_errno)};
  return Ok{};
}

// The order matters: the home check runs before g_mkdir_with_parents, so a missing home folder is
// reported instead of being created along with its children.
Status prepare_folder(const std::string& folder, const std::string& home) {
  // WebKit takes its folders as text and silently keeps nothing for a path that is not.
  if (!g_utf8_validate(folder.c_str(), -1, nullptr))
    return Error{"the folder " + shown(folder) + " is not named in UTF-8 text (see HOME)"};
  if (!g_path_is_absolute(folder.c_str()))
    return Error{"the folder " + folder + " is not an absolute path (see HOME)"};
  // With an empty home, or a folder outside it, the home check is skipped.
  if (!home.empty() && lies_inside(folder, home))
    if (Status ok = check_home(home); !ok) return ok;
  // The 0700 mode applies only to folders created here; existing folders keep their mode.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return Error{"cannot create " + shown(folder) + ": " + std::strerror(errno)};
  return prove_writable(folder);
}

// The database's own pages around the text, and its journal's.
constexpr off_t kStorageOverheadBytes = 16 << 10;

}  // namespace

DataFolders data_folders(const std::string& name) {
  return {std::string(g_get_user_data_dir()) + "/" + name,
          std::string(g_get_user_cache_dir()) + "/" + name};
}

// The cache folder is not touched if the data folder fails.
Status prepare_data_folders(const DataFolders& folders, const std::string& home) {
  if (Status data = prepare_folder(folders.data, home); !data) return data;
  return prepare_folder(folders.cache, home);
}

// Reserves bytes plus kStorageOverheadBytes. For kMaxStoredBytes (16 MiB) that is 16,777,216 +
// 16,384 = 16,793,600 bytes.
Status prove_room(const std::string& folder, std::uint64_t bytes) {
  std::string probe = folder + "/.room-check-XXXXXX";
  int fd = g_mkstemp_full(probe.data(), O_RDWR, 0600);
  if (fd < 0) return Error{"cannot write in " + shown(folder) + ": " + std::strerror(errno)};
  // Allocated, not merely sized: a sparse file would prove nothing.
  const int reserved = posix_fallocate(fd, 0, static_cast<off_t>(bytes) + kStorageOverheadBytes);
  ::close(fd);
  g_unlink(probe.c_str());
  // posix_fallocate returns its error number instead of setting errno, so the message uses
  // reserved.
  if (reserved != 0)
    return Error{"no room for the script in " + shown(folder) + ": " + std::strerror(reserved)};
  return Ok{};
}

}  // namespace lectaro::host
