/*
 * Carries the encoders' options from one pair of image objects to another, so From and ApplyTo
 * must cover the same options, or a writer's objects would keep their own value for one.
 */
#include "shot/shot_settings.h"

#include "png/png_object.h"
#include "shot/jpeg_image.h"

namespace kestrel {

ShotSettings ShotSettings::From(ShotFormat format, const TPNGObject& png, const TJPEGImage& jpeg) {
  ShotSettings s;
  s.format = format;
  s.jpegQuality = jpeg.JpegQuality;
  s.pngGamma = png.WriteGammaMap;
  s.pngFilters = png.EncodeFilters;
  s.pngLevel = png.DeflateLevel;
  s.pngInterlace = png.InterlaceMode;
  s.pngIdatBlockSize = png.IdatBlockSize();
  return s;
}

// format is not applied, as it picks the writer instead.
void ShotSettings::ApplyTo(TPNGObject& png, TJPEGImage& jpeg) const {
  jpeg.JpegQuality = jpegQuality;
  png.WriteGammaMap = pngGamma;
  png.EncodeFilters = pngFilters;
  png.DeflateLevel = pngLevel;
  png.InterlaceMode = pngInterlace;
  png.SetIdatBlockSize(pngIdatBlockSize);
}

}  // namespace kestrel
