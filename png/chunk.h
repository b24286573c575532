// The base of every chunk object: its type letters, its payload and the image it belongs to.
#pragma once

#include <cstdint>
#include <vector>

#include "png/chunk_frame.h"
#include "png/png_stream.h"

namespace kestrel {

class TPNGObject;

class TChunk {
 public:
  // typeLetters: the four letters of the chunk type, as the derived class states them.
  TChunk(TPNGObject& owner, const char (&typeLetters)[5]);
  virtual ~TChunk() = default;
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;

  const ChunkType& Type() const { return type_; }
  TPNGObject& OwnerImage() const { return owner_; }

  // Writes the chunk to the stream; the base writes Payload as it stands.
  virtual void Write(PngStream& stream);

  std::vector<std::uint8_t> Payload;

 private:
  TPNGObject& owner_;
  ChunkType type_;
};

// The end chunk: no state, an empty payload.
class TChunkIEND final : public TChunk {
 public:
  static constexpr char kType[] = "IEND";
  explicit TChunkIEND(TPNGObject& owner) : TChunk(owner, kType) {}
};

}  // namespace kestrel
