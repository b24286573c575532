/*
 * Decodes a JPEG in memory to RGB rows with libjpeg, turning the library's fatal errors into text
 * in the image's problem field. DecodeJpeg owns the image and the decoder state, DecodeInto runs
 * the library under a setjmp, and ReadPixels fills the image. Both objects live in DecodeJpeg's
 * frame, outside the jump, so they are intact when Message reads the error afterwards.
 */
#include "tests/support/jpeg_reader.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kestrel::test {
namespace {

struct DecodeErrors {
  jpeg_error_mgr pub;  // first, so the library's pointer converts back to ours
  std::jmp_buf jump;
};

// libjpeg requires that its error exit never return; the jump lands in DecodeInto's setjmp, which
// then yields 1.
[[noreturn]] void DecodeErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<DecodeErrors*>(cinfo->err)->jump, 1);
}
// Replaces the library's handler, which would print to standard error.
void Quiet(j_common_ptr) {}

struct Decompressor {
  jpeg_decompress_struct cinfo;
  DecodeErrors err;
};

// False when the image has other than three components.
bool ReadPixels(jpeg_decompress_struct& cinfo, RgbImage& out) {
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.num_components != 3) return false;
  cinfo.out_color_space = JCS_RGB;
  // Chroma samples are repeated over the pixels they cover rather than blended with their
  // neighbours.
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  const std::size_t rowBytes = static_cast<std::size_t>(out.width) * 3;
  out.rgb.resize(rowBytes * static_cast<std::size_t>(out.height));
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are packed without padding: at width 10 a row takes 30 bytes, and scanline 2 starts at
    // byte 60.
    JSAMPROW row = out.rgb.data() + rowBytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

enum class Result { kDecoded, kError, kNotThreeComponents };

// Only trivially destructible objects live in this frame: the library's error exit longjmps into it.
Result DecodeInto(Decompressor& d, const Bytes& file, RgbImage& out) {
  d.cinfo.err = jpeg_std_error(&d.err.pub);
  d.err.pub.error_exit = DecodeErrorExit;
  d.err.pub.output_message = Quiet;
  // Set before the decompressor is created, since creating it can already fail and jump here.
  if (setjmp(d.err.jump)) {
    jpeg_destroy_decompress(&d.cinfo);
    return Result::kError;
  }
  jpeg_create_decompress(&d.cinfo);
  jpeg_mem_src(&d.cinfo, file.data(), static_cast<unsigned long>(file.size()));
  const bool three = ReadPixels(d.cinfo, out);
  jpeg_destroy_decompress(&d.cinfo);
  return three ? Result::kDecoded : Result::kNotThreeComponents;
}

std::string Message(Decompressor& d, const char* what) {
  char text[JMSG_LENGTH_MAX];
  d.err.pub.format_message(reinterpret_cast<j_common_ptr>(&d.cinfo), text);
  return std::string("JPEG: decoder ") + what + " #" + std::to_string(d.err.pub.msg_code) + ": " + text;
}

}  // namespace

RgbImage DecodeJpeg(const Bytes& file) {
  RgbImage out;
  Decompressor d{};
  switch (DecodeInto(d, file, out)) {
    case Result::kError:
      // An error may strike halfway through the rows, so the partly filled image is dropped.
      out = RgbImage{};
      out.problem = Message(d, "error");
      break;
    case Result::kNotThreeComponents:
      out = RgbImage{};
      out.problem = "JPEG: not a three-component image";
      break;
    case Result::kDecoded:
      // Warnings do not stop the library, so the pixels are kept and problem is set beside them.
      if (d.err.pub.num_warnings != 0) {
        d.err.pub.msg_code = d.err.pub.last_jpeg_message;
        out.problem = Message(d, "warning");
      }
      break;
  }
  return out;
}

RgbImage ReadJpeg(const std::string& path) { return Checked(DecodeJpeg(ReadAll(path)), path); }

}  // namespace kestrel::test
