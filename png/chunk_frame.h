// The PNG chunk frame: length, type letters, data, CRC-32, numbers big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "png/png_stream.h"

namespace kestrel {

using ChunkType = std::array<char, 4>;

// Writes one complete chunk frame in four writes (the data only when there is any).
void WriteChunkFrame(PngStream& stream, const ChunkType& type, const std::uint8_t* data, std::size_t length);

// Stores v big-endian at out[0..3].
void PutBigEndian32(std::uint8_t* out, std::uint32_t v);

}  // namespace kestrel
