#pragma once
// The application context: everything the window host needs before it opens
// anything, fixed when the program is built.

#include "common/result.h"
#include "context/semver.h"
#include "host/config.h"

namespace lectaro::context {

inline constexpr char kMainWindow[] = "main";

struct Context {
  host::AppConfig host;  // identity, window "main", icon, page assets, grants
  SemVer version;        // the identity's version, parsed
};

// Fails only if one of the fixed texts does not parse (version, label pattern).
Result<Context> build_context();

}  // namespace lectaro::context
