/*
 * Decodes an uncompressed BMP and refuses it at the first departure from the expected layout.
 * Parse checks the header fields, works out where the colour table and the rows must lie, and then
 * unpacks the pixels. Its exceptions stop in DecodeBmp, which turns them into the image's problem
 * text; ReadBmp passes that image through Checked, which raises again with the path in front.
 */
#include "tests/support/bmp_reader.h"

#include <stdexcept>

namespace kestrel::test {
namespace {

// Starts at the highest address, so the byte at the lowest one ends up in the low bits: 42 4D
// reads as 0x4D42. At most 4 bytes fit the result.
std::uint32_t Le(const Bytes& b, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > b.size()) throw std::runtime_error("file ends inside its header");
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Fills image from file or raises std::runtime_error with what is wrong.
void Parse(const Bytes& b, BmpImage& image) {
  if (b.size() < 54) throw std::runtime_error("shorter than its two headers");
  if (Le(b, 0, 2) != 0x4D42) throw std::runtime_error("no BM signature");
  if (Le(b, 2, 4) != b.size()) throw std::runtime_error("bfSize is not the file's size");
  if (Le(b, 6, 4) != 0) throw std::runtime_error("reserved words not 0");
  if (Le(b, 14, 4) != 40) throw std::runtime_error("info header is not a BITMAPINFOHEADER");
  const std::int32_t width = static_cast<std::int32_t>(Le(b, 18, 4));
  const std::int32_t rawHeight = static_cast<std::int32_t>(Le(b, 22, 4));
  if (Le(b, 26, 2) != 1) throw std::runtime_error("planes is not 1");
  const int bits = static_cast<int>(Le(b, 28, 2));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    throw std::runtime_error("unexpected bit count " + std::to_string(bits));
  if (Le(b, 30, 4) != 0) throw std::runtime_error("compressed (biCompression != BI_RGB)");
  // INT32_MIN is refused because its negation, 2147483648, does not fit the int height of the
  // image.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) throw std::runtime_error("empty image");
  const std::uint32_t used = Le(b, 46, 4);
  std::size_t colours = 0;
  if (bits <= 8) {
    // A stored count of 0 stands for a full table, 16 entries at 4 bits.
    colours = used == 0 ? std::size_t{1} << bits : used;
    if (colours > std::size_t{1} << bits) throw std::runtime_error("more colours than the bit count holds");
  } else if (used != 0) {
    throw std::runtime_error("a colour count on a file without a colour table");
  }
  const std::size_t offBits = Le(b, 10, 4);
  if (offBits != 54 + 4 * colours) throw std::runtime_error("pixels do not follow the colour table");
  const std::size_t height = rawHeight < 0 ? static_cast<std::size_t>(-std::int64_t{rawHeight})
                                           : static_cast<std::size_t>(rawHeight);
  // Rows are padded to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, 12 bytes.
  const std::size_t stride = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
  // The equality refuses trailing bytes as well as missing ones: a 3 x 2 image at 24 bits must be
  // exactly 54 + 12 * 2 = 78 bytes long.
  if (height > (b.size() - offBits) / stride || offBits + stride * height != b.size())
    throw std::runtime_error("pixel data is not width x height rows");

  image.width = width;
  image.height = static_cast<int>(height);
  image.bitCount = bits;
  image.topDown = rawHeight < 0;
  image.coloursUsed = used;
  for (std::size_t i = 0; i < colours; ++i) {
    const std::size_t e = 54 + 4 * i;
    // Entries are stored blue, green, red: 10 20 30 becomes 0x302010.
    image.colours.push_back(std::uint32_t{b[e + 2]} << 16 | std::uint32_t{b[e + 1]} << 8 | b[e]);
  }
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  const std::size_t usedBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
  for (std::size_t y = 0; y < height; ++y) {
    // Without topDown the file starts with the bottom row, so for height 3 the image's row 0 is
    // the file's row 2.
    const std::size_t row = offBits + stride * (image.topDown ? y : height - 1 - y);
    for (std::size_t i = usedBytes; i < stride; ++i)
      if (b[row + i] != 0) throw std::runtime_error("row padding not 0 in row " + std::to_string(y));
    for (int x = 0; x < width; ++x) {
      std::uint32_t v;
      if (bits <= 8) {
        const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
        // The leftmost pixel sits in the high bits of its byte. At 4 bits, x = 3 starts at bit 12:
        // byte 1, shifted by 8 - 4 - 4 = 0, which leaves the low half.
        v = static_cast<std::uint32_t>(b[row + bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1u);
        // ColourAt indexes the table without a check of its own and relies on this one.
        if (v >= colours) throw std::runtime_error("index past the colour table at x " + std::to_string(x));
      } else {
        v = Le(b, row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bits / 8), bits / 8);
        if (bits == 16 && (v & 0x8000u) != 0) throw std::runtime_error("top bit of a 5-5-5 word set");
        if (bits == 32 && (v >> 24) != 0) throw std::runtime_error("spare byte not 0");
      }
      image.pixels[y * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = v;
    }
  }
}

}  // namespace

std::uint32_t U16(const Bytes& b, std::size_t at) { return Le(b, at, 2); }
std::uint32_t U32(const Bytes& b, std::size_t at) { return Le(b, at, 4); }

std::uint32_t BmpImage::ColourAt(int x, int y) const {
  const std::uint32_t v = At(x, y);
  if (bitCount <= 8) return colours[v];
  if (bitCount == 16) {
    // Repeating the top three bits lets the full range be reached: 31 gives 248 | 7 = 255, and 0
    // stays 0.
    auto five = [](std::uint32_t c) { return (c << 3 | c >> 2) & 0xFF; };
    return five(v >> 10 & 31) << 16 | five(v >> 5 & 31) << 8 | five(v & 31);
  }
  return v;
}

BmpImage DecodeBmp(const Bytes& file) {
  BmpImage image;
  try {
    Parse(file, image);
  } catch (const std::exception& e) {
    // Parse may have filled in sizes, colours and some pixels before it failed; the reset leaves
    // just the problem set.
    image = BmpImage{};
    image.problem = std::string("BMP: ") + e.what();
  }
  return image;
}

BmpImage ReadBmp(const std::string& path) { return Checked(DecodeBmp(ReadAll(path)), path); }

}  // namespace kestrel::test
