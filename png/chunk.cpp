#include "png/chunk.h"

namespace kestrel {

TChunk::TChunk(TPNGObject& owner, const char (&typeLetters)[5])
    : owner_(owner), type_{typeLetters[0], typeLetters[1], typeLetters[2], typeLetters[3]} {}

void TChunk::Write(PngStream& stream) { WriteChunkFrame(stream, type_, Payload.data(), Payload.size()); }

}  // namespace kestrel
