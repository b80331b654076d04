#pragma once
// Where the webview keeps the page's data (its local storage) and its cache,
// and whether they can be kept there at all.

#include <cstdint>
#include <string>

#include "common/result.h"

namespace lectaro::host {

struct DataFolders {
  std::string data;  // kept between runs
  std::string cache;
};

// <user data folder>/<name> and <user cache folder>/<name>.
DataFolders data_folders(const std::string& name);

// Creates what is missing of both folders and proves each can be written,
// or says why not, in text the page can show. A home folder that does not
// exist is never created: it is a mistake in HOME, and creating it would
// leave the user's data in a place they do not expect.
Status prepare_data_folders(const DataFolders& folders, const std::string& home);

// The most a script can take in the page's storage: WebKit refuses more.
inline constexpr std::uint64_t kMaxStoredBytes = 16 << 20;

// Proves that folder has room now for a stored script of bytes, by reserving
// that much in a file of its own and letting it go, or says why not. WebKit
// writes the page's storage in another process and tells the page nothing
// when the disk refuses it.
Status prove_room(const std::string& folder, std::uint64_t bytes);

}  // namespace lectaro::host
