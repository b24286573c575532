/*
 * Tells a shot file's format from its leading bytes and loads it as 8-bit RGB. ReadShotFile lets
 * SniffFileKind pick the reader, so the file's extension plays no part, and passes each reader's
 * result through Checked with the path. PNG and JPEG results are returned directly, while BMP
 * pixels are repacked one by one.
 */
#include "tests/e2e/image_checks.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "tests/support/bmp_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/png_reader.h"

namespace kestrel::e2e {

// The array follows the order of FileKind's enumerators, so a new one needs its text at the same
// position.
const char* Name(FileKind kind) {
  const char* names[] = {"BMP", "PNG", "JPEG", "unknown"};
  return names[static_cast<int>(kind)];
}

FileKind SniffFileKind(const std::string& path) {
  const test::Bytes head = test::ReadAll(path);
  auto starts = [&](std::initializer_list<std::uint8_t> magic) {
    // The size test must come first, since std::equal does not check where head ends.
    return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
  };
  if (starts({'B', 'M'})) return FileKind::Bmp;
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return FileKind::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return FileKind::Jpeg;
  return FileKind::Unknown;
}

test::RgbImage ReadShotFile(const std::string& path) {
  switch (SniffFileKind(path)) {
    case FileKind::Png:
      return test::Checked(test::ReadPng(path, test::PngLayout::kRgbOnly), path);
    case FileKind::Jpeg:
      return test::Checked(test::ReadJpeg(path), path);
    case FileKind::Bmp: {
      const test::BmpImage bmp = test::Checked(test::ReadBmp(path), path);
      test::RgbImage image;
      image.width = bmp.width;
      image.height = bmp.height;
      image.rgb.reserve(static_cast<std::size_t>(bmp.width) * static_cast<std::size_t>(bmp.height) * 3);
      for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x) {
          const std::uint32_t c = bmp.ColourAt(x, y);
          // Narrowing keeps the low byte of each shift: 0x123456 gives 0x12, 0x34, 0x56.
          image.rgb.insert(image.rgb.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
        }
      return image;
    }
    case FileKind::Unknown:
      break;
  }
  throw std::runtime_error(path + " is neither PNG, BMP nor JPEG");
}

}  // namespace kestrel::e2e
