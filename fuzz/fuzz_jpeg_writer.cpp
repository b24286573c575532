// The JPEG writer on bitmaps of every depth at any quality: no crash, and libjpeg decodes the stream
// to an image of the bitmap's size.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "fuzz/fuzz_image.h"
#include "shot/jpeg_image.h"

namespace {

struct ErrorExit {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrel::fuzz::Fail;
  kestrel::fuzz::Input in(data, size);
  kestrel::TJPEGImage jpeg;
  jpeg.JpegQuality = in.Byte();
  kestrel::TBitmap bitmap;
  kestrel::fuzz::MakeBitmap(in, bitmap);
  jpeg.SetJpegSource(&bitmap);
  jpeg.EncodeJpeg();
  const std::vector<std::uint8_t>& bytes = jpeg.JpegData();

  // Plain C decoding: nothing here has a destructor that the long jump could skip.
  jpeg_decompress_struct info;
  ErrorExit error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = JumpBack;
  if (setjmp(error.jump)) {
    char message[JMSG_LENGTH_MAX];
    error.mgr.format_message(reinterpret_cast<j_common_ptr>(&info), message);
    jpeg_destroy_decompress(&info);
    Fail(message);
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  const bool sized = static_cast<int>(info.output_width) == bitmap.Width() &&
                     static_cast<int>(info.output_height) == bitmap.Height() && info.output_components == 3;
  // The row lives in the library's pool: a long jump must not skip a destructor.
  JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              info.output_width * 3, 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
  jpeg_finish_decompress(&info);
  const int warnings = static_cast<int>(error.mgr.num_warnings);
  jpeg_destroy_decompress(&info);
  if (!sized) Fail("size");
  if (warnings != 0) Fail("decoder warnings");
  return 0;
}
