#include "png/chunk_plte.h"

#include "png/chunk_ihdr.h"
#include "png/png_errors.h"
#include "png/png_object.h"

namespace kestrel {

void TChunkPLTE::Write(PngStream& stream) {
  const TPNGObject& owner = OwnerImage();
  const TChunkIHDR& header = owner.FindHeader();
  if (EntryCount > header.ColorTable.size()) throw EPngError("PNG palette has more than 256 entries");
  const auto& map = owner.WriteGammaMap;
  Payload.resize(3 * static_cast<std::size_t>(EntryCount));
  for (std::size_t i = 0; i < EntryCount; ++i) {
    const RGBQuad& c = header.ColorTable[i];
    Payload[3 * i] = map[c.red];
    Payload[3 * i + 1] = map[c.green];
    Payload[3 * i + 2] = map[c.blue];
  }
  TChunk::Write(stream);
}

}  // namespace kestrel
