// WriteBmpFile on bitmaps of every depth: the file is read back by the tests' own BMP reader, which
// holds it to the layout (sizes, offsets, zero padding and spare bits, indices inside the table), and
// every pixel must come back as the native pixel says.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_image.h"
#include "shot/bmp_writer.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using kestrel::fuzz::Fail;
using kestrel::fuzz::Rgb;

// One folder for the whole run, in memory where the system has one; removed at exit.
const std::string& ShotPath() {
  static const kestrel::test::TempDir folder("kestrel-fuzz", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  static const std::string shot = folder.Path("shot.bmp");
  return shot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrel::fuzz::Input in(data, size);
  kestrel::TBitmap bitmap;
  kestrel::fuzz::MakeBitmap(in, bitmap);
  kestrel::WriteBmpFile(bitmap, ShotPath());

  const kestrel::test::BmpImage file = kestrel::test::DecodeBmp(kestrel::test::ReadAll(ShotPath()));
  if (!file.problem.empty()) Fail(file.problem.c_str());
  if (file.width != bitmap.Width() || file.height != bitmap.Height()) Fail("size");
  if (file.topDown) Fail("rows top-down");
  const int bpp = bitmap.BitsPerPixel();
  if (file.bitCount != (bpp == 2 ? 4 : bpp)) Fail("bit count");
  if (file.bitCount <= 8 && file.coloursUsed != (1u << bpp)) Fail("colour count");

  for (int y = 0; y < file.height; ++y)
    for (int x = 0; x < file.width; ++x) {
      const std::uint32_t v = file.At(x, y);
      Rgb got;
      int channelBits = 8;
      if (file.bitCount == 16) {
        got = {static_cast<int>(v >> 10 & 31), static_cast<int>(v >> 5 & 31), static_cast<int>(v & 31)};
        channelBits = 5;
      } else {
        const std::uint32_t c = file.ColourAt(x, y);
        got = {static_cast<int>(c >> 16 & 255), static_cast<int>(c >> 8 & 255), static_cast<int>(c & 255)};
      }
      if (!(got == kestrel::fuzz::ExpectedColor(bitmap, x, y, channelBits))) Fail("pixel", x, y);
    }
  return 0;
}
