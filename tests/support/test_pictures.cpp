/*
 * Builds a repeatable RGB picture from a seed, writes pictures as PNG and describes the first
 * pixel where two of them part. A test can keep the picture in memory, put the PNG on a screen and
 * compare what it captures with the original. Pixels are three bytes each, in rows packed without
 * padding, top row first.
 */
#include "tests/support/test_pictures.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kestrel::test {

RgbImage MakePicture(int width, int height, int seed) {
  RgbImage p{{}, width, height, false, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = p.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      const bool checker = ((x / 7) ^ (y / 5)) & 1;
      // Runs from 0 in the first column to 255 in the last, so width must be at least 2 or this
      // divides by zero. With width 101, x = 50 gives 127.
      px[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      px[1] = static_cast<std::uint8_t>(checker ? 255 - y % 256 : y % 256);
      px[2] = static_cast<std::uint8_t>((x + 3 * y + 40 * seed) % 256);
      if (x == seed || y == height - 1 - seed) px[0] = px[1] = px[2] = 255;  // lines near the edges
    }
  }
  return p;
}

void WritePng(const std::string& path, const RgbImage& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so this stands before the calls that write. The
  // branch releases both structs and the file before it throws.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("libpng could not write " + path);
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Sizes are compared first because the scan uses a's bounds for both pictures. It goes row by row,
// so the topmost difference is the one reported.
std::string FirstDifference(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height)
    return std::to_string(a.width) + "x" + std::to_string(a.height) + " against " + std::to_string(b.width) + "x" +
           std::to_string(b.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (std::memcmp(a.Pixel(x, y), b.Pixel(x, y), 3) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel (%d,%d): %02x%02x%02x against %02x%02x%02x", x, y, a.Pixel(x, y)[0],
                      a.Pixel(x, y)[1], a.Pixel(x, y)[2], b.Pixel(x, y)[0], b.Pixel(x, y)[1], b.Pixel(x, y)[2]);
        return text;
      }
  return "none";
}

}  // namespace kestrel::test
