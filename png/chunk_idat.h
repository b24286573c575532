// The image-data chunk. It holds nothing: written, it encodes the header chunk's buffer on the spot into
// one zlib stream and writes that as a run of IDAT chunks.
#pragma once

#include "png/chunk.h"

namespace kestrel {

class TChunkIDAT final : public TChunk {
 public:
  static constexpr char kType[] = "IDAT";
  explicit TChunkIDAT(TPNGObject& owner) : TChunk(owner, kType) {}

  // Writes IDAT chunks of exactly IdatBlockSize data bytes, then one last chunk of 1 to IdatBlockSize
  // bytes; rows go top row first, each as filter type 1 (Sub) and the filtered scanline.
  void Write(PngStream& stream) override;
};

}  // namespace kestrel
