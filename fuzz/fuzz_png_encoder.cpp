// The PNG encoder on bitmaps of every depth, with colour maps, compression levels and gamma maps taken
// from the input: libpng must decode the stream, and every pixel must come back as the native pixel
// (through the gamma map) says.
#include <png.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "png/png_object.h"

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

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) Fail(image.message);
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) Fail(image.message);
  if (static_cast<int>(image.width) != bitmap.Width() || static_cast<int>(image.height) != bitmap.Height())
    Fail("size");

  const auto& map = png.WriteGammaMap;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const kestrel::fuzz::Rgb want = kestrel::fuzz::ExpectedColor(bitmap, x, y);
      const std::uint8_t* got = &rgb[3 * (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x))];
      if (got[0] != map[want.r] || got[1] != map[want.g] || got[2] != map[want.b]) Fail("pixel", x, y);
    }
  return 0;
}
