// External pixel storage for TBitmap::Adopt in tests, as a shared-memory capture would hand over: a
// vector filled with a marker byte, so that bytes between rows that end up in a file or a conversion
// stand out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/bitmap.h"

namespace kestrel::test {

class VectorStore : public PixelStore {
 public:
  explicit VectorStore(std::size_t n, std::uint8_t marker = 0x55) : bytes_(n, marker) {}
  std::uint8_t* Data() override { return bytes_.data(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kestrel::test
