/*
 * Matches window labels against grant patterns by recursion: a '*' tries every rest of the label,
 * the empty one included, and any other character must equal the label's next one. is_granted
 * needs one grant whose pattern matches and whose list names the facility.
 */
#include "host/grants.h"

#include <algorithm>

namespace lectaro::host {

bool label_matches(std::string_view pattern, std::string_view label) {
  if (pattern.empty()) return label.empty();
  if (pattern.front() == '*') {
    // "win*" thus matches "win" and "window", and "*" matches any label.
    for (size_t skip = 0; skip <= label.size(); ++skip)
      if (label_matches(pattern.substr(1), label.substr(skip))) return true;
    return false;
  }
  return !label.empty() && pattern.front() == label.front() &&
         label_matches(pattern.substr(1), label.substr(1));
}

bool is_granted(const std::vector<Grant>& grants, std::string_view label,
                std::string_view facility) {
  return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
    return label_matches(g.label_pattern, label) &&
           std::find(g.commands.begin(), g.commands.end(), facility) != g.commands.end();
  });
}

}  // namespace lectaro::host
