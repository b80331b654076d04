#pragma once
// Events of a listening run written as short texts, so that a whole
// sequence compares in one assertion and prints readably.

#include <string>
#include <variant>
#include <vector>

#include "asr/listening.h"

namespace lectaro::asr {

inline std::string describe(const AsrEvent& event) {
  if (const auto* h = std::get_if<Hypothesis>(&event)) {
    return std::string(h->is_final ? "final " : "partial ") + h->text;
  }
  if (const auto* v = std::get_if<Vad>(&event)) return v->speaking ? "vad true" : "vad false";
  return "error " + std::get<Error>(event).message;
}

}  // namespace lectaro::asr
