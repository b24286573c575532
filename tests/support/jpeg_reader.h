// JPEG files decoded with libjpeg, whose decompressor shares no code with the writer's set-up.
#pragma once

#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/rgb_image.h"

namespace kestrel::test {

// Three-component images only. A warning of the decoder is a problem too. The chroma samples are
// replicated, not smoothed: smoothing would blend colours across block borders that tests place on
// purpose.
RgbImage DecodeJpeg(const Bytes& file);
// The file at path; raises std::runtime_error with the reason when it cannot be read or decoded.
RgbImage ReadJpeg(const std::string& path);

}  // namespace kestrel::test
