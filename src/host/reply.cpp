/*
 * Builds the error texts a command fails with, and reads a required boolean from a call's
 * arguments.
 */
#include "host/reply.h"

#include <string>

namespace lectaro::host {

Error command_not_found(std::string_view command) {
  return Error{"command " + std::string(command) + " not found"};
}

Error invalid_argument(std::string_view command, std::string_view argument, std::string_view why) {
  return Error{"invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
               "`: " + std::string(why)};
}

Result<bool> bool_argument(std::string_view command, const nlohmann::json& args,
                           std::string_view key) {
  if (!args.is_object()) return invalid_argument(command, key, "the arguments are not an object");
  const auto it = args.find(key);
  if (it == args.end()) {
    return invalid_argument(command, key, "missing required key " + std::string(key));
  }
  if (!it->is_boolean()) {
    // For a string value this gives "invalid type: string, expected a boolean".
    return invalid_argument(
        command, key, std::string("invalid type: ") + it->type_name() + ", expected a boolean");
  }
  return it->get<bool>();
}

}  // namespace lectaro::host
