#include "host/call_limit.h"

#include <nlohmann/json.hpp>

#include "host/call_scripts.h"

namespace lectaro::host {

namespace {

std::string too_large_text() {
  return "malformed call: the message is larger than " + std::to_string(kCallLimit / 1024) + " KiB";
}

}  // namespace

std::string call_guard_script(std::string_view handler) {
  return "(" + std::string(kCallGuardJs) + ")(" + nlohmann::json(handler).dump() + ", " +
         std::to_string(kCallLimit) + ", " + nlohmann::json(too_large_text()).dump() + ", " +
         std::string(kFitsCallLimitJs) + ");";
}

bool fits_call_limit(JSCValue* message) {
  const std::string source = "(" + std::string(kFitsCallLimitJs) + ")";
  JSCValue* fits = jsc_context_evaluate(jsc_value_get_context(message), source.c_str(),
                                        static_cast<gssize>(source.size()));
  JSCValue* answer = jsc_value_function_call(fits, JSC_TYPE_VALUE, message, G_TYPE_INT, kCallLimit,
                                             G_TYPE_NONE);
  const bool within = jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
  g_object_unref(answer);
  g_object_unref(fits);
  return within;
}

Error call_too_large() { return Error{too_large_text()}; }

}  // namespace lectaro::host
