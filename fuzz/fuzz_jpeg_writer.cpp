// The JPEG writer on bitmaps of every depth at any quality: no crash, and libjpeg decodes the stream,
// without error or warning, to a three-component image of the bitmap's size.
#include <cstdint>

#include "fuzz/fuzz_image.h"
#include "shot/jpeg_image.h"
#include "tests/support/jpeg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrel::fuzz::Fail;
  kestrel::fuzz::Input in(data, size);
  kestrel::TJPEGImage jpeg;
  jpeg.JpegQuality = in.Byte();
  kestrel::TBitmap bitmap;
  kestrel::fuzz::MakeBitmap(in, bitmap);
  jpeg.SetJpegSource(&bitmap);
  jpeg.EncodeJpeg();

  const kestrel::test::RgbImage decoded = kestrel::test::DecodeJpeg(jpeg.JpegData());
  if (!decoded.problem.empty()) Fail(decoded.problem.c_str());
  if (decoded.width != bitmap.Width() || decoded.height != bitmap.Height()) Fail("size");
  return 0;
}
