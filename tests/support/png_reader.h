// PNG files read back with libpng, which shares no code with kestrel's encoder.
#pragma once

#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/rgb_image.h"

namespace kestrel::test {

enum class PngLayout {
  kAny,     // whatever the file holds, converted to RGB by libpng
  kRgbOnly  // 8-bit RGB only: a conversion by libpng would hide what was written
};

RgbImage DecodePng(const Bytes& file, PngLayout layout = PngLayout::kAny);
// The file at path; raises std::runtime_error with the reason when it cannot be read or decoded.
RgbImage ReadPng(const std::string& path, PngLayout layout = PngLayout::kAny);

}  // namespace kestrel::test
