// Turning buffer rows into Sub-filtered PNG scanlines (filter type 1). Conversion and filter run in one
// pass over the source row, so no raw scanline is ever stored; the bytes are the same as converting first
// and filtering after.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel {

using GammaMap = std::array<std::uint8_t, 256>;

// Sub filter: out[i] = raw[i] - raw[i - pixelBytes] (mod 256), bytes before the row counting as 0.
void SubFilter(const std::uint8_t* raw, std::size_t n, std::size_t pixelBytes, std::uint8_t* out);

// width pixels of blue, green, red -> the Sub-filtered scanline of red, green, blue, each sample passed
// through map (nullptr for the identity). Reads exactly 3 * width bytes.
void ConvertRowRGB8(const std::uint8_t* src, std::size_t width, const GammaMap* map, std::uint8_t* out);

// Packed palette indices (1, 4 or 8 bits, leftmost pixel in the high bits, as PNG packs them) -> the
// Sub-filtered scanline of scanlineBytes bytes. The indices are not colour samples: no map applies.
void ConvertRowPacked(const std::uint8_t* src, std::size_t scanlineBytes, std::uint8_t* out);

}  // namespace kestrel
