#pragma once
// Serving the embedded page assets on the lectaro: scheme.

#include <span>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "common/result.h"
#include "host/config.h"

namespace lectaro::host {

inline constexpr const char* kScheme = "lectaro";
inline constexpr const char* kOrigin = "lectaro://app/";

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// By file name extension; unknown ones are served as plain bytes.
std::string_view content_type(std::string_view path);

// What the scheme answers one request: a file of ours to GET, or to HEAD
// without its body, at an address on kOrigin exactly; or why not.
struct AssetAnswer {
  int status = 0;
  std::string body;
  std::string_view type;
};
AssetAnswer answer_asset(std::string_view method, std::string_view uri, AssetLookup lookup);

// Registers the scheme on the context as our own, secure content. The
// lookup must outlive the context.
void serve_assets(WebKitWebContext* context, const AssetLookup* lookup);

}  // namespace lectaro::host
