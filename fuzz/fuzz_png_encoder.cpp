// The PNG encoder on bitmaps of every depth, with colour maps, compression levels and gamma maps taken
// from the input: libpng must decode the stream, and every pixel must come back as the native pixel
// (through the gamma map) says.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "png/png_object.h"
#include "tests/support/png_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrel::fuzz::Fail;
  kestrel::fuzz::Input in(data, size);
  kestrel::TPNGObject png;
  png.DeflateLevel = static_cast<std::uint8_t>(in.Range(0, 9));
  const bool gamma = in.Byte() % 4 == 0;
  kestrel::TBitmap bitmap;
  kestrel::fuzz::MakeBitmap(in, bitmap);
  png.AssignFrom(bitmap);
  if (gamma)
    for (std::uint8_t& v : png.WriteGammaMap) v = in.Byte();
  kestrel::MemoryPngStream stream;
  png.WritePngStream(stream);
  const std::vector<std::uint8_t>& bytes = stream.Bytes();

  const kestrel::test::RgbImage image = kestrel::test::DecodePng(bytes);
  if (!image.problem.empty()) Fail(image.problem.c_str());
  if (image.width != bitmap.Width() || image.height != bitmap.Height()) Fail("size");

  const auto& map = png.WriteGammaMap;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const kestrel::fuzz::Rgb want = kestrel::fuzz::ExpectedColor(bitmap, x, y);
      const std::uint8_t* got = image.Pixel(x, y);
      if (got[0] != map[want.r] || got[1] != map[want.g] || got[2] != map[want.b]) Fail("pixel", x, y);
    }
  return 0;
}
