#include "host/call.h"

#include <algorithm>
#include <optional>
#include <string>

namespace lectaro::host {

namespace {

std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  for (char c : text.substr(at, 4)) {
    unit <<= 4;
    if (c >= '0' && c <= '9')
      unit |= c - '0';
    else if (c >= 'a' && c <= 'f')
      unit |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      unit |= c - 'A' + 10;
    else
      return std::nullopt;
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The page's strings are UTF-16; JSON.stringify writes a surrogate without
// its partner as an escape, which no reader of Unicode text accepts.
bool holds_lone_surrogate(std::string_view json) {
  for (std::size_t i = 0; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') continue;
    if (json[i + 1] != 'u') {
      ++i;  // the escaped character, a backslash perhaps
      continue;
    }
    const std::optional<unsigned> unit = hex_unit(json, i + 2);
    if (!unit) continue;
    if (is_low_surrogate(*unit)) return true;
    if (is_high_surrogate(*unit)) {
      const bool paired = json.substr(i + 6, 2) == "\\u" && hex_unit(json, i + 8) &&
                          is_low_surrogate(*hex_unit(json, i + 8));
      if (!paired) return true;
      i += 6;
    }
    i += 5;
  }
  return false;
}

// Of objects and arrays, read from the text before any of it is parsed.
int nesting_depth(std::string_view json) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Error call_too_deep() {
  return Error{"malformed call: the message nests deeper than " + std::to_string(kCallDepthLimit) +
               " levels"};
}

Result<Call> parse_call(std::string_view message_json) {
  if (nesting_depth(message_json) > kCallDepthLimit) return call_too_deep();
  nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
  if (message.is_discarded() && holds_lone_surrogate(message_json))
    return Error{"malformed call: a string in the message holds a lone UTF-16 surrogate"};
  if (!message.is_object()) return Error{"malformed call: the message must be an object"};
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return Error{"malformed call: `cmd` must be a string"};
  // Replies are C strings: a name cut at its NUL would name another command.
  if (cmd->get_ref<const std::string&>().find('\0') != std::string::npos)
    return Error{"malformed call: `cmd` holds a NUL character"};
  auto args = message.find("args");
  if (args == message.end() || !args->is_object())
    return Error{"malformed call: `args` must be an object"};
  return Call{cmd->get<std::string>(), std::move(*args)};
}

}  // namespace lectaro::host
