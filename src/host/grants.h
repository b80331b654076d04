#pragma once
// Which host facilities a window may use: its label must match a grant's
// pattern and the grant must name the facility.

#include <string_view>
#include <vector>

#include "host/config.h"

namespace lectaro::host {

// '*' matches any run of characters, everything else itself.
bool label_matches(std::string_view pattern, std::string_view label);

bool is_granted(const std::vector<Grant>& grants, std::string_view label,
                std::string_view facility);

}  // namespace lectaro::host
