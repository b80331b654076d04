#pragma once
// The slot of a key in the embedded asset table. The build picks a seed that
// gives every key its own slot, so a lookup is one hash and one comparison.

#include <cstdint>
#include <string_view>

namespace lectaro::context {

constexpr std::uint32_t asset_slot(std::string_view key, std::uint32_t seed, std::uint32_t slots) {
  std::uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : key) {
    h = (h ^ c) * 16777619u;
  }
  // FNV alone spreads short keys poorly over a handful of slots.
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  return h % slots;
}

}  // namespace lectaro::context
