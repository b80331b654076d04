#pragma once
// The host's own page-side facilities ("host:<name>") and their grant check.

#include <string>
#include <string_view>
#include <vector>

#include "host/config.h"
#include "host/reply.h"
#include "host/webview_window.h"

namespace lectaro::host {

// What the host found out for itself at start-up, for the facilities that report it.
struct HostFacts {
  Status page_data_kept = Ok{};  // whether the page's data is kept between runs, or why not
  std::string data_folder;       // where it is kept
};

struct Facility {
  std::string_view name;
  Reply (*run)(WebviewWindow& caller, const nlohmann::json& args, const HostFacts& facts);
};

const Facility* find_facility(std::string_view name);

// A facility is allowed when a grant matching the caller's label names it.
Status check_grant(const std::vector<Grant>& grants, const WebviewWindow& caller,
                   std::string_view facility);

}  // namespace lectaro::host
