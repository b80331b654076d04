/*
 * Enforces the size limit on a page's call on the native side, and builds the page script that
 * enforces it first. call_guard_script puts the guard script around the handler name, the limit,
 * the depth bound, the refusal texts as JSON string literals and the two helper scripts.
 * fits_call_limit walks a message depth-first with its own stack, charging each value against one
 * budget, and stops as soon as the budget is spent.
 */
#include "host/call_limit.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/call.h"
#include "host/call_scripts.h"

namespace lectaro::host {

namespace {

// Lets unique_ptr drop the one reference it holds, so each value taken from the engine is released
// when it leaves the stack or the walk ends.
struct Unref {
  void operator()(JSCValue* value) const { g_object_unref(value); }
};
using Value = std::unique_ptr<JSCValue, Unref>;

std::string too_large_text() {
  // 64 * 1024 / 1024 gives 64, so the text reads "… larger than 64 KiB".
  return "malformed call: the message is larger than " + std::to_string(kCallLimit / 1024) + " KiB";
}

std::string not_copyable_text() {
  return "malformed call: the message holds something that cannot be copied out of the page "
         "(a function, symbol, proxy or page element)";
}

// Code points, which are never more than the UTF-16 units the page counted.
long long characters(std::string_view utf8) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); "aé" is three bytes and
  // counts 2.
  return std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; });
}

long long string_characters(JSCValue* text) {
  // The string comes back as UTF-8 bytes, released once they are counted.
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const long long count = characters(std::string_view(data, size));
  g_bytes_unref(bytes);
  return count;
}

long long array_length(JSCValue* array) {
  Value length(jsc_value_object_get_property(array, "length"));
  return static_cast<long long>(jsc_value_to_double(length.get()));
}

}  // namespace

std::string call_guard_script(std::string_view handler) {
  // Each text goes in as a JSON string literal, so quotes or backslashes in it cannot end the
  // literal; the numbers go in as decimal text and the helper scripts as they are.
  return "(" + std::string(kCallGuardJs) + ")(" + nlohmann::json(handler).dump() + ", " +
         std::to_string(kCallLimit) + ", " + nlohmann::json(too_large_text()).dump() + ", " +
         nlohmann::json(not_copyable_text()).dump() + ", " + std::string(kFitsCallLimitJs) + ", " +
         std::to_string(kCallDepthLimit) + ", " + nlohmann::json(call_too_deep().message).dump() +
         ", " + std::string(kNestsWithinJs) + ");";
}

// The walk of call_limit.js, through the JavaScriptCore API rather than by
// running script here, which would start the engine's compiler and collector
// threads in this process. It never counts more than the page did.
bool fits_call_limit(JSCValue* message) {
  // One budget for the whole message; each value takes its share from it.
  long long left = kCallLimit;
  std::vector<Value> pending;
  // Takes a reference of its own, so releasing this Value leaves the caller's reference alone.
  pending.emplace_back(JSC_VALUE(g_object_ref(message)));
  while (!pending.empty() && left >= 0) {
    Value value = std::move(pending.back());
    pending.pop_back();
    JSCValue* v = value.get();
    if (jsc_value_is_string(v)) {
      left -= string_characters(v);
    } else if (!jsc_value_is_object(v)) {
      // Numbers, booleans, null and undefined cost one each.
      left -= 1;
    } else if (jsc_value_is_typed_array(v)) {
      // Typed arrays and array buffers cost their size in bytes.
      left -= static_cast<long long>(jsc_value_typed_array_get_size(v));
    } else if (jsc_value_is_array_buffer(v)) {
      left -= static_cast<long long>(jsc_value_array_buffer_get_size(v));
    } else if (jsc_value_is_array(v)) {
      const long long length = array_length(v);
      // One for the array and one per element slot, charged before the elements are visited: [1,2]
      // costs 3 here and 1 for each number, 5 in all.
      left -= 1 + length;
      // Queues no more once the budget is spent, so a huge length cannot fill the stack.
      for (long long i = 0; i < length && left >= 0; ++i)
        pending.emplace_back(jsc_value_object_get_property_at_index(v, static_cast<guint>(i)));
    } else {
      gchar** keys = jsc_value_object_enumerate_properties(v);
      const long long count = keys ? g_strv_length(keys) : 0;
      // One for the object and one per enumerable key, then each key's characters: {"ab":1} costs
      // 2, then 2 for "ab" and 1 for the number, 5 in all.
      left -= 1 + count;
      for (long long i = 0; i < count && left >= 0; ++i) {
        left -= characters(keys[i]);
        pending.emplace_back(jsc_value_object_get_property(v, keys[i]));
      }
      g_strfreev(keys);
    }
  }
  // A message costing exactly the limit fits; only going below zero fails.
  return left >= 0;
}

Error call_too_large() { return Error{too_large_text()}; }

}  // namespace lectaro::host
