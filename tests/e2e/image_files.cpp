/*
 * Decodes BMP, PNG and JPEG files into a DecodedImage, top row first, so that pixels can be looked
 * up by coordinate. ReadBmp parses the bytes itself through ReadAll and Le, while ReadPng and
 * ReadJpeg leave the decoding to libpng and libjpeg and then pack RGB byte triples into 32-bit
 * words. The readers do not consult SniffFileKind, so the caller picks the one that fits. A
 * libjpeg error first comes back from DecodeJpeg as text, which ReadJpeg then throws.
 */
#include "image_files.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace kestrel::e2e {
namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Assembles a little-endian value of up to four bytes from the highest offset down: 42 4D becomes
// 0x4D, then 0x4D42. Its bounds test lets ReadBmp ask for header fields without checking the
// length first.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  if (at + bytes > b.size()) throw std::runtime_error("BMP: file ends inside its header");
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

}  // namespace

FileKind SniffFileKind(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() >= 2 && head[0] == 'B' && head[1] == 'M') return FileKind::Bmp;
  if (in.gcount() == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return FileKind::Png;
  if (in.gcount() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileKind::Jpeg;
  return FileKind::Unknown;
}

DecodedImage ReadBmp(const std::string& path) {
  const std::vector<std::uint8_t> b = ReadAll(path);
  if (Le(b, 0, 2) != 0x4D42) throw std::runtime_error("BMP: no BM signature");
  if (Le(b, 2, 4) != b.size()) throw std::runtime_error("BMP: bfSize is not the file's size");
  const std::uint32_t offBits = Le(b, 10, 4);
  if (Le(b, 14, 4) < 40) throw std::runtime_error("BMP: header shorter than BITMAPINFOHEADER");
  DecodedImage image;
  image.width = static_cast<std::int32_t>(Le(b, 18, 4));
  const std::int32_t rawHeight = static_cast<std::int32_t>(Le(b, 22, 4));
  image.height = rawHeight < 0 ? -rawHeight : rawHeight;
  image.bitCount = static_cast<int>(Le(b, 28, 2));
  if (Le(b, 26, 2) != 1) throw std::runtime_error("BMP: planes is not 1");
  if (Le(b, 30, 4) != 0) throw std::runtime_error("BMP: compressed (biCompression != BI_RGB)");
  if (image.bitCount != 16 && image.bitCount != 24 && image.bitCount != 32)
    throw std::runtime_error("BMP: unexpected bit count " + std::to_string(image.bitCount));
  if (image.width <= 0 || image.height == 0) throw std::runtime_error("BMP: empty image");
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits make 120 bits, (120 + 31) /
  // 32 = 4 words, so 16 bytes with one of padding.
  const std::size_t stride = ((static_cast<std::size_t>(image.width) * image.bitCount + 31) / 32) * 4;
  if (offBits + stride * image.height > b.size()) throw std::runtime_error("BMP: pixel data cut short");

  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  const int bytes = image.bitCount / 8;
  for (int y = 0; y < image.height; ++y) {
    const int fileRow = rawHeight < 0 ? y : image.height - 1 - y;  // bottom-up unless the height is negative
    const std::size_t row = offBits + fileRow * stride;
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t v = Le(b, row + static_cast<std::size_t>(x) * bytes, bytes);
      // The file stores blue, green, red, so the little-endian read already gives 0xRRGGBB; the
      // mask drops the fourth byte of 32-bit pixels.
      image.pixels[static_cast<std::size_t>(y) * image.width + x] = image.bitCount == 16 ? v : v & 0xFFFFFF;
    }
  }
  return image;
}

DecodedImage ReadPng(const std::string& path) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str()))
    throw std::runtime_error(std::string("PNG: ") + png.message);
  // Anything but plain 8-bit RGB would need a conversion by libpng, which would hide what was written.
  if (png.format != PNG_FORMAT_RGB) {
    // After a successful begin libpng still holds its read state, so this exit frees it; the begin
    // and finish calls release it themselves on failure.
    png_image_free(&png);
    throw std::runtime_error("PNG: not 8-bit RGB (format " + std::to_string(png.format) + ")");
  }
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows, which the 3 * i indexing below relies on.
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr))
    throw std::runtime_error(std::string("PNG: ") + png.message);
  DecodedImage image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.bitCount = 24;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = (std::uint32_t{rgb[3 * i]} << 16) | (std::uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  return image;
}

namespace {

// manager has to stay the first member: libjpeg holds a pointer to it alone, which JpegErrorExit
// casts back to the whole struct.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Stands in for libjpeg's default handler, which would end the process. An error_exit must not
// return to libjpeg, so the text is formatted first and control then jumps to the setjmp in
// DecodeJpeg.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Decodes into rgb; returns an error text, empty on success. Holds no C++ objects with destructors across
// the longjmp of libjpeg's error exit.
std::string DecodeJpeg(std::FILE* file, std::vector<std::uint8_t>& rgb, int& width, int& height) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegErrorExit;
  // Yields 0 when first called and 1 when JpegErrorExit jumps back, so it must precede the libjpeg
  // calls that can raise an error.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return errors.message;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.num_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    return "not a three-component image";
  }
  // Has to sit between these two calls: reading the header sets a default output space, and
  // starting the decompression puts the choice into effect.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  width = static_cast<int>(cinfo.output_width);
  height = static_cast<int>(cinfo.output_height);
  rgb.resize(static_cast<std::size_t>(width) * height * 3);
  // libjpeg advances output_scanline as it delivers rows, so each pass aims row at the next
  // unfilled part of rgb.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return {};
}

}  // namespace

DecodedImage ReadJpeg(const std::string& path) {
  // The deleter closes the file on the throwing path too, and is not run when fopen returned null.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> rgb;
  DecodedImage image;
  const std::string error = DecodeJpeg(file.get(), rgb, image.width, image.height);
  if (!error.empty()) throw std::runtime_error("JPEG: " + error);
  image.bitCount = 24;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = (std::uint32_t{rgb[3 * i]} << 16) | (std::uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  return image;
}

}  // namespace kestrel::e2e
