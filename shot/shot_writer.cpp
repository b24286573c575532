/*
 * Sends a bitmap to the JPEG, PNG or BMP code by format, either to write a file or only to ready
 * that code for later writes.
 */
#include "shot/shot_writer.h"

#include "png/png_object.h"
#include "shot/bmp_writer.h"
#include "shot/jpeg_image.h"
#include "shot/shot_path.h"

namespace kestrel {

void WriteShotFile(ShotImages images, std::uint8_t format, const TBitmap& bitmap, const std::string& path) {
  switch (format) {
    case kShotJpeg:
      images.jpeg.SetJpegSource(&bitmap);
      images.jpeg.WriteJpegFile(path);
      break;
    case kShotPng:
      images.png.AssignFrom(bitmap);
      images.png.WritePngFile(path);
      break;
    case kShotBmp:
      WriteBmpFile(bitmap, path);
      break;
    default:
      break;
  }
}

void PrepareShotFile(ShotImages images, std::uint8_t format, const TBitmap& bitmap) {
  switch (format) {
    case kShotJpeg:
      images.jpeg.SetJpegSource(&bitmap);
      images.jpeg.EncodeJpeg();
      break;
    case kShotPng:
      // Only the pixels are taken over ahead of time; unlike the JPEG case, no encoding is asked
      // for here, so that is left to WritePngFile.
      images.png.AssignFrom(bitmap);
      break;
    case kShotBmp:
      PrepareBmpFile(bitmap);
      break;
    default:
      break;
  }
}

}  // namespace kestrel
