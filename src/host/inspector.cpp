#include "host/inspector.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace lectaro::host {

namespace {

// WEBKIT_INSPECTOR_SERVER and WEBKIT_INSPECTOR_HTTP_SERVER open the inspector;
// the others of the prefix say where its files are.
constexpr std::string_view kPrefix = "WEBKIT_INSPECTOR";

}  // namespace

void clear_inspector_variables() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable = *entry;
    if (variable.starts_with(kPrefix)) names.emplace_back(variable.substr(0, variable.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

}  // namespace lectaro::host
