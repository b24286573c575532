// What the PNG, JPEG and PPM readers give: 8-bit RGB pixels, or the reason there are none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::test {

struct RgbImage {
  std::string problem;  // empty when the file decoded cleanly
  int width = 0, height = 0;
  bool colormapped = false;       // PNG: the file holds palette indices
  std::vector<std::uint8_t> rgb;  // R, G, B per pixel, top row first

  const std::uint8_t* Pixel(int x, int y) const {
    return &rgb[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x))];
  }
  // 0x00RRGGBB.
  std::uint32_t At(int x, int y) const {
    const std::uint8_t* p = Pixel(x, y);
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  // The same picture: size and pixels.
  friend bool operator==(const RgbImage& a, const RgbImage& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
  }
  friend bool operator!=(const RgbImage& a, const RgbImage& b) { return !(a == b); }
};

}  // namespace kestrel::test
