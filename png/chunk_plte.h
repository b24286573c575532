// The palette chunk. Its colours live in the header chunk's colour table; it only knows how many to write.
#pragma once

#include <cstdint>

#include "png/chunk.h"

namespace kestrel {

class TChunkPLTE final : public TChunk {
 public:
  static constexpr char kType[] = "PLTE";
  explicit TChunkPLTE(TPNGObject& owner) : TChunk(owner, kType) {}

  // Builds the payload (red, green, blue per entry, through the owner's WriteGammaMap) and writes the frame.
  void Write(PngStream& stream) override;

  std::uint32_t EntryCount = 0;
};

}  // namespace kestrel
