/*
 * Reads a whole P6 file into memory and moves one cursor through its header, token by token, up to
 * the pixels, which are copied unchanged. What does not fit ends in an exception that names the
 * path.
 */
#include "tests/support/ppm_reader.h"

#include <cctype>
#include <stdexcept>

#include "tests/support/file_bytes.h"

namespace kestrel::test {

RgbImage ReadPpm(const std::string& path) {
  const Bytes bytes = ReadAll(path);
  const std::string data(bytes.begin(), bytes.end());
  std::size_t pos = 0;
  auto token = [&]() -> std::string {
    // A comment may be followed by more blanks or another comment, so skipping starts over after
    // each one.
    for (;;) {
      while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
      if (pos < data.size() && data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    const std::size_t start = pos;
    while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  if (token() != "P6") throw std::runtime_error(path + " is not a binary PPM");
  RgbImage image;
  try {
    image.width = std::stoi(token());
    image.height = std::stoi(token());
    // The empty message is not seen: the handler below replaces it, as it does stoi's own errors.
    if (std::stoi(token()) != 255) throw std::runtime_error("");
  } catch (const std::exception&) {
    throw std::runtime_error(path + ": unreadable PPM header");
  }
  // With "P6\n2 1\n255\n" pos goes from 10 to 11, and 2 * 1 * 3 = 6 bytes must follow.
  ++pos;  // the single whitespace before the pixels
  const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
  if (image.width <= 0 || image.height <= 0 || data.size() < pos + size) throw std::runtime_error(path + ": short PPM");
  image.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + size));
  return image;
}

}  // namespace kestrel::test
