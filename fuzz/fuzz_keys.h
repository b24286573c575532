// The keys a hot-key field can hold, for targets that pick one from the fuzzer's bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/virtual_keys.h"

namespace kestrel::fuzz {

// A virtual key that has a keysym, chosen by one byte.
inline unsigned FieldKey(std::uint8_t choice) {
  static const std::vector<unsigned> keys = [] {
    std::vector<unsigned> vks;
    for (unsigned vk = 1; vk < 256; ++vk)
      if (KeysymForVirtualKey(vk) != 0) vks.push_back(vk);
    return vks;
  }();
  return keys[choice % keys.size()];
}

}  // namespace kestrel::fuzz
