// Where a PNG goes: anything that takes a block of bytes. Nothing else (no seeking, no size) is asked of
// it, so a file and a memory buffer serve alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel {

class PngStream {
 public:
  virtual ~PngStream() = default;
  // Takes all n bytes or raises.
  virtual void Write(const void* data, std::size_t n) = 0;
};

class MemoryPngStream final : public PngStream {
 public:
  void Write(const void* data, std::size_t n) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + n);
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kestrel
