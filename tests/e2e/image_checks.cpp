#include "tests/e2e/image_checks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>

#include "tests/support/bmp_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/png_reader.h"

namespace kestrel::e2e {

const char* Name(FileKind kind) {
  const char* names[] = {"BMP", "PNG", "JPEG", "unknown"};
  return names[static_cast<int>(kind)];
}

FileKind SniffFileKind(const std::string& path) {
  const test::Bytes head = test::ReadAll(path);
  auto starts = [&](std::initializer_list<std::uint8_t> magic) {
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
          image.rgb.insert(image.rgb.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
        }
      return image;
    }
    case FileKind::Unknown:
      break;
  }
  throw std::runtime_error(path + " is neither PNG, BMP nor JPEG");
}

test::RgbImage Cut(const test::RgbImage& image, int x, int y, int width, int height) {
  if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > image.width || y + height > image.height)
    throw std::out_of_range("Cut: the part lies outside the picture");
  test::RgbImage part;
  part.width = width;
  part.height = height;
  part.rgb.resize(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row)
    std::copy_n(image.Pixel(x, y + row), 3 * static_cast<std::size_t>(width),
                part.rgb.begin() + 3 * static_cast<std::ptrdiff_t>(row) * width);
  return part;
}

double RootMeanSquareError(const test::RgbImage& a, const test::RgbImage& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 1;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = (double(a.rgb[i]) - double(b.rgb[i])) / 255.0;
    sum += d * d;
  }
  return std::sqrt(sum / double(a.rgb.size()));
}

}  // namespace kestrel::e2e
