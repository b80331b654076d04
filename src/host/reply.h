#pragma once
// What a page's call is answered with, and the refusals every command may
// give: an unknown command and a wrong argument.

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lectaro::host {

// A JSON value, or an error text the page's call fails with.
using Reply = Result<nlohmann::json>;

Error command_not_found(std::string_view command);
Error invalid_argument(std::string_view command, std::string_view argument, std::string_view why);

// The boolean under key in a call's arguments, or the refusal that names
// the key, the command and what is wrong.
Result<bool> bool_argument(std::string_view command, const nlohmann::json& args,
                           std::string_view key);

}  // namespace lectaro::host
