// WriteBmpFile on bitmaps of every depth: the file is read back by a reader of its own and every
// pixel must come back as the native pixel says.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "shot/bmp_writer.h"

namespace {

using kestrel::fuzz::Fail;
using kestrel::fuzz::Rgb;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t U16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t U32(const Bytes& b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// One folder for the whole run, in memory where the system has one; removed at exit.
char folder[64];
char shot[80];

void RemoveShotFolder() {
  unlink(shot);
  rmdir(folder);
}

const char* ShotPath() {
  if (shot[0] == 0) {
    std::snprintf(folder, sizeof folder, "%s/kestrel-fuzz-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!mkdtemp(folder)) Fail("mkdtemp");
    std::snprintf(shot, sizeof shot, "%s/shot.bmp", folder);
    std::atexit(RemoveShotFolder);
  }
  return shot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrel::fuzz::Input in(data, size);
  kestrel::TBitmap bitmap;
  kestrel::fuzz::MakeBitmap(in, bitmap);
  kestrel::WriteBmpFile(bitmap, ShotPath());

  std::ifstream stream(ShotPath(), std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') Fail("no BMP header");
  if (U32(file, 2) != file.size()) Fail("file size field");
  const int width = static_cast<int>(U32(file, 18)), height = static_cast<int>(U32(file, 22));
  const int bits = static_cast<int>(U16(file, 28));
  if (width != bitmap.Width() || height != bitmap.Height()) Fail("size");
  if (U32(file, 14) != 40 || U16(file, 26) != 1 || U32(file, 30) != 0) Fail("info header");
  const int bpp = bitmap.BitsPerPixel();
  if (bits != (bpp == 2 ? 4 : bpp)) Fail("bit count");
  const std::size_t colors = bits <= 8 ? U32(file, 46) : 0;
  if (bits <= 8 && colors != (1u << bpp)) Fail("colour count");
  const std::size_t offset = U32(file, 10);
  const std::size_t stride = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
  if (offset != 54 + 4 * colors || file.size() != offset + stride * static_cast<std::size_t>(height))
    Fail("layout");

  for (int y = 0; y < height; ++y) {
    const std::size_t row = offset + stride * static_cast<std::size_t>(height - 1 - y);  // bottom-up
    const std::size_t used = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
    for (std::size_t i = used; i < stride; ++i)
      if (file[row + i] != 0) Fail("row padding", static_cast<int>(i), y);
    for (int x = 0; x < width; ++x) {
      Rgb got;
      int channelBits = 8;
      if (bits <= 8) {
        const int bit = x * bits;
        const unsigned index = static_cast<unsigned>(file[row + static_cast<std::size_t>(bit / 8)] >> (8 - bits - bit % 8)) &
                               ((1u << bits) - 1u);
        if (index >= colors) Fail("index past the colour table", x, y);
        const std::size_t e = 54 + 4 * index;
        got = {file[e + 2], file[e + 1], file[e]};
      } else if (bits == 16) {
        const std::uint32_t w = U16(file, row + 2 * static_cast<std::size_t>(x));
        if (w & 0x8000u) Fail("top bit of a 5-5-5 word", x, y);
        got = {static_cast<int>(w >> 10 & 31), static_cast<int>(w >> 5 & 31), static_cast<int>(w & 31)};
        channelBits = 5;
      } else {
        const std::size_t p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bits / 8);
        got = {file[p + 2], file[p + 1], file[p]};
        if (bits == 32 && file[p + 3] != 0) Fail("spare byte", x, y);
      }
      if (!(got == kestrel::fuzz::ExpectedColor(bitmap, x, y, channelBits))) Fail("pixel", x, y);
    }
  }
  return 0;
}
