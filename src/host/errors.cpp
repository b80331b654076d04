/*
 * Builds the host's refusal texts: invalid_argument("host:x", "event", "expected a string") gives
 * "invalid args `event` for command `host:x`: expected a string".
 */
#include <string>

#include "host/host.h"

namespace lectaro::host {

Error command_not_found(std::string_view command) {
  return Error{"command " + std::string(command) + " not found"};
}

Error invalid_argument(std::string_view command, std::string_view argument, std::string_view why) {
  return Error{"invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
               "`: " + std::string(why)};
}

}  // namespace lectaro::host
