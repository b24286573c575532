// The wl_shm pixel formats that a compositor may ask a screen copy to use, as TBitmap pixel formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/bitmap.h"

namespace kestrel::wlr {

// The 32-bit formats with red, green and blue channels (alpha or padding aside) as little-endian words;
// nothing for any other format.
std::optional<PixelFormat> PixelFormatOfShm(std::uint32_t shmFormat);

// "XRGB8888" for the formats above, the four characters of the code or its number otherwise.
std::string ShmFormatName(std::uint32_t shmFormat);

}  // namespace kestrel::wlr
