// Binary PPM (P6, 8 bits a channel), as grim writes with -t ppm.
#pragma once

#include <string>

#include "tests/support/rgb_image.h"

namespace kestrel::test {

// Throws std::runtime_error when the file is not a whole binary PPM.
RgbImage ReadPpm(const std::string& path);

}  // namespace kestrel::test
