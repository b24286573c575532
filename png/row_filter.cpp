/*
 * Turns one source row at a time into a PNG scanline with the Sub filter already applied.
 * ConvertRowRGB8 takes a mapped path when given a gamma map, else an identity path that uses SSSE3
 * where the processor has it and plain code for the rest. ConvertRowPacked keeps the byte order
 * and only filters. The filter-type byte is not written here.
 */
#include "png/row_filter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define KESTREL_ROW_FILTER_SSSE3 1
#endif

namespace kestrel {
namespace {

// Pixel x >= 1 of an identity-mapped row: the RGB samples minus those of pixel x - 1.
inline void SubPixel(const std::uint8_t* s, std::uint8_t* o) {
  o[0] = static_cast<std::uint8_t>(s[2] - s[-1]);
  o[1] = static_cast<std::uint8_t>(s[1] - s[-2]);
  o[2] = static_cast<std::uint8_t>(s[0] - s[-3]);
}

#ifdef KESTREL_ROW_FILTER_SSSE3
// Five pixels a step: subtract the bytes three positions back, then reverse each 3-byte group (BGR to
// RGB). Handles bytes from 3 on while 16 can be loaded and stored within the row; returns where the rest
// begins.
__attribute__((target("ssse3"))) std::size_t SubRgbSsse3(const std::uint8_t* src, std::size_t n,
                                                         std::uint8_t* out) {
  const __m128i reverse = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  // The caller writes pixel 0, which has no left neighbour; from 3 on, src + i - 3 stays inside
  // the row.
  std::size_t i = 3;
  for (; i + 16 <= n; i += 15) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - 3));
    // Stores 16 bytes but advances 15; the extra byte is overwritten by the next step or by
    // SubPixel. With 7 pixels n is 21: one step at i = 3 fills bytes 3 to 18, then 18 is returned
    // and SubPixel does the last pixel.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(_mm_sub_epi8(cur, prev), reverse));
  }
  return i;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

void ConvertRgbIdentity(const std::uint8_t* src, std::size_t width, std::uint8_t* out) {
  if (width == 0) return;
  out[0] = src[2];
  out[1] = src[1];
  out[2] = src[0];
  const std::size_t n = 3 * width;
  std::size_t i = 3;
#ifdef KESTREL_ROW_FILTER_SSSE3
  if (HasSsse3()) i = SubRgbSsse3(src, n, out);
#endif
  for (; i < n; i += 3) SubPixel(src + i, out + i);
}

void ConvertRgbMapped(const std::uint8_t* src, std::size_t width, const GammaMap& map, std::uint8_t* out) {
  // These hold mapped samples, since the filter works on what the file stores; 0 leaves the first
  // pixel unchanged.
  std::uint8_t prevR = 0, prevG = 0, prevB = 0;
  for (std::size_t x = 0; x < width; ++x, src += 3, out += 3) {
    const std::uint8_t b = map[src[0]], g = map[src[1]], r = map[src[2]];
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
  // Wraps mod 256: 5 - 10 gives 251. out must not overlap raw, whose earlier bytes are read again.
  for (std::size_t i = head; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - pixelBytes]);
}

void ConvertRowRGB8(const std::uint8_t* src, std::size_t width, const GammaMap* map, std::uint8_t* out) {
  if (map != nullptr)
    ConvertRgbMapped(src, width, *map, out);
  else
    ConvertRgbIdentity(src, width, out);
}

void ConvertRowPacked(const std::uint8_t* src, std::size_t scanlineBytes, std::uint8_t* out) {
  SubFilter(src, scanlineBytes, 1, out);
}

}  // namespace kestrel
