/*
 * Picks the encoder by format and runs it on the bitmap, either through to a file or only far
 * enough to have its buffers made; the JPEG and PNG objects are given the bitmap before they are
 * told to encode or write.
 */
#include "shot/shot_writer.h"

#include "png/png_object.h"
#include "shot/bmp_writer.h"
#include "shot/jpeg_image.h"
#include "shot/shot_path.h"

namespace kestrel {

void WriteShotFile(ShotImages images, ShotFormat format, const TBitmap& bitmap, const std::string& path) {
  switch (format) {
    case ShotFormat::kJpeg:
      images.jpeg.SetJpegSource(&bitmap);
      images.jpeg.WriteJpegFile(path);
      break;
    case ShotFormat::kPng:
      images.png.AssignFrom(bitmap);
      images.png.WritePngFile(path);
      break;
    case ShotFormat::kBmp:
      WriteBmpFile(bitmap, path);
      break;
  }
}

void PrepareShotFile(ShotImages images, ShotFormat format, const TBitmap& bitmap) {
  switch (format) {
    case ShotFormat::kJpeg:
      images.jpeg.SetJpegSource(&bitmap);
      // Encodes without a path, so no file is named.
      images.jpeg.EncodeJpeg();
      break;
    case ShotFormat::kPng:
      images.png.AssignFrom(bitmap);
      // Stops once the pixels are assigned, without calling for a write.
      break;
    case ShotFormat::kBmp:
      PrepareBmpFile(bitmap);
      break;
  }
}

}  // namespace kestrel
