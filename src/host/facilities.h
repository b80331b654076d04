#pragma once
// The host's own page-side facilities ("host:<name>") and their grant check.

#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/webview_window.h"

namespace lectaro::host {

struct Facility {
  std::string_view name;
  Reply (*run)(WebviewWindow& caller, const nlohmann::json& args);
};

const Facility* find_facility(std::string_view name);

// A facility is allowed when a grant matching the caller's label names it.
Status check_grant(const std::vector<Grant>& grants, const WebviewWindow& caller,
                   std::string_view facility);

}  // namespace lectaro::host
