// CRC-32 as PNG chunks carry it (ISO 3309 / ITU-T V.42, reflected polynomial EDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

// Runs crc over n bytes and returns the new running value. The caller starts from FFFFFFFF and
// complements the result, so a frame's CRC can be fed in pieces (type letters, then data).
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t n);

}  // namespace kestrel
