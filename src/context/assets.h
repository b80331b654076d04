#pragma once
// The page, embedded at build time: each file of the page folder compressed
// with brotli, keyed by its path with a leading "/".

#include <string_view>

#include "host/config.h"

namespace lectaro::context {

// The entry for a path, or nullptr. Matches host::AssetLookup.
const host::Asset* find_asset(std::string_view path);

}  // namespace lectaro::context
