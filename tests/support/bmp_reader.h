// A BMP reader of the tests' own, independent of kestrel's writer: uncompressed files with a
// BITMAPINFOHEADER at 1, 4, 8, 16 (5-5-5), 24 or 32 bits, rows either way up. It holds a file to
// the layout a writer must give: exact sizes and offsets, zero row padding, zero spare bits, every
// index inside the colour table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

namespace kestrel::test {

// Little-endian fields of a file; raise std::runtime_error past its end.
std::uint32_t U16(const Bytes& b, std::size_t at);
std::uint32_t U32(const Bytes& b, std::size_t at);

struct BmpImage {
  std::string problem;  // empty when the file is a whole, well-formed BMP; nothing else is set otherwise
  int width = 0, height = 0;  // the height is positive whichever way the rows go
  int bitCount = 0;
  bool topDown = false;
  std::uint32_t coloursUsed = 0;       // biClrUsed as stored
  std::vector<std::uint32_t> colours;  // the colour table, 0x00RRGGBB
  // Top row first: a table index (up to 8 bits), the 5-5-5 word (16 bits) or 0x00RRGGBB (24, 32 bits).
  std::vector<std::uint32_t> pixels;

  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // 0x00RRGGBB, 8 bits a channel: through the colour table, 5-bit channels widened by repeating their
  // top bits.
  std::uint32_t ColourAt(int x, int y) const;
};

BmpImage DecodeBmp(const Bytes& file);
// The file at path; raises std::runtime_error with the reason when it cannot be read or is no whole BMP.
BmpImage ReadBmp(const std::string& path);

}  // namespace kestrel::test
