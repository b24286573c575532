#include "png/row_filter.h"

namespace kestrel {
namespace {

template <bool kMapped>
void ConvertRgb(const std::uint8_t* src, std::size_t width, const GammaMap* map, std::uint8_t* out) {
  std::uint8_t prevR = 0, prevG = 0, prevB = 0;
  for (std::size_t x = 0; x < width; ++x, src += 3, out += 3) {
    std::uint8_t b = src[0], g = src[1], r = src[2];
    if constexpr (kMapped) {
      r = (*map)[r];
      g = (*map)[g];
      b = (*map)[b];
    }
    out[0] = static_cast<std::uint8_t>(r - prevR);
    out[1] = static_cast<std::uint8_t>(g - prevG);
    out[2] = static_cast<std::uint8_t>(b - prevB);
    prevR = r;
    prevG = g;
    prevB = b;
  }
}

}  // namespace

void SubFilter(const std::uint8_t* raw, std::size_t n, std::size_t pixelBytes, std::uint8_t* out) {
  const std::size_t head = pixelBytes < n ? pixelBytes : n;
  for (std::size_t i = 0; i < head; ++i) out[i] = raw[i];
  for (std::size_t i = head; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - pixelBytes]);
}

void ConvertRowRGB8(const std::uint8_t* src, std::size_t width, const GammaMap* map, std::uint8_t* out) {
  if (map != nullptr)
    ConvertRgb<true>(src, width, map, out);
  else
    ConvertRgb<false>(src, width, nullptr, out);
}

void ConvertRowPacked(const std::uint8_t* src, std::size_t scanlineBytes, std::uint8_t* out) {
  SubFilter(src, scanlineBytes, 1, out);
}

}  // namespace kestrel
