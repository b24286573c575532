// Readers for the shot files, independent of kestrel's writers: a BMP reader of the tests' own, libpng and
// libjpeg. Each raises std::runtime_error with the reason when a file is not what it claims to be.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kestrel::e2e {

enum class FileKind { Bmp, Png, Jpeg, Unknown };
inline const char* Name(FileKind kind) {
  const char* names[] = {"BMP", "PNG", "JPEG", "unknown"};
  return names[static_cast<int>(kind)];
}
inline std::ostream& operator<<(std::ostream& os, FileKind kind) { return os << Name(kind); }

// What the first bytes of the file say it is.
FileKind SniffFileKind(const std::string& path);

struct DecodedImage {
  int width = 0, height = 0;
  int bitCount = 0;  // BMP: bits per pixel of the file; PNG and JPEG: 24
  // Top row first. 0x00RRGGBB, except BMP files of 16 bits: their 5-5-5 words.
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Uncompressed BMP: BITMAPINFOHEADER, 16 (5-5-5), 24 or 32 bits, rows either way up.
DecodedImage ReadBmp(const std::string& path);
// 8-bit RGB PNG read with libpng; other layouts are refused.
DecodedImage ReadPng(const std::string& path);
// Three-component JPEG decoded to RGB with libjpeg.
DecodedImage ReadJpeg(const std::string& path);

}  // namespace kestrel::e2e
