#include "png/chunk_frame.h"

#include <limits>

#include "png/crc32.h"
#include "png/png_errors.h"

namespace kestrel {

void PutBigEndian32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

void WriteChunkFrame(PngStream& stream, const ChunkType& type, const std::uint8_t* data, std::size_t length) {
  // A PNG chunk length is a 31-bit number.
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw EPngError("PNG chunk too large");
  std::uint8_t word[4];
  PutBigEndian32(word, static_cast<std::uint32_t>(length));
  stream.Write(word, 4);
  const auto* typeBytes = reinterpret_cast<const std::uint8_t*>(type.data());
  stream.Write(typeBytes, 4);
  if (length > 0) stream.Write(data, length);
  std::uint32_t crc = Crc32Update(0xFFFFFFFFu, typeBytes, 4);
  crc = Crc32Update(crc, data, length);
  PutBigEndian32(word, ~crc);
  stream.Write(word, 4);
}

}  // namespace kestrel
