/*
 * Decodes a PNG in memory to packed 8-bit RGB through libpng's two-step simplified API: the first
 * call reads the header, the second the pixels. Failures are returned in problem; ReadPng passes
 * the result through Checked with the path.
 */
#include "tests/support/png_reader.h"

#include <png.h>

namespace kestrel::test {

RgbImage DecodePng(const Bytes& file, PngLayout layout) {
  RgbImage decoded;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    decoded.problem = std::string("libpng: ") + image.message;
    return decoded;
  }
  // Has to be read here, as the format is overwritten below to request RGB output.
  decoded.colormapped = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  if (layout == PngLayout::kRgbOnly && image.format != PNG_FORMAT_RGB) {
    decoded.problem = "PNG: not 8-bit RGB (format " + std::to_string(image.format) + ")";
    // An image that was begun but not finished still holds libpng's read state.
    png_image_free(&image);
    return decoded;
  }
  image.format = PNG_FORMAT_RGB;
  decoded.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
    decoded.problem = std::string("libpng: ") + image.message;
    decoded.rgb.clear();
    png_image_free(&image);
    return decoded;
  }
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  return decoded;
}

RgbImage ReadPng(const std::string& path, PngLayout layout) { return Checked(DecodePng(ReadAll(path), layout), path); }

}  // namespace kestrel::test
