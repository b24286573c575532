// ShotSettings: what a shot's file is made with, taken from the main window's image objects at
// switch-ON (the Quality dialog changes them only while OFF), so that each writer thread can give its own
// image objects the same settings and write the same bytes.
#pragma once

#include <cstdint>

#include "png/row_filter.h"
#include "shot/shot_path.h"

namespace kestrel {

class TJPEGImage;
class TPNGObject;

struct ShotSettings {
  ShotFormat format = ShotFormat::kJpeg;
  std::uint8_t jpegQuality = 75;
  GammaMap pngGamma{};
  std::uint8_t pngFilters = 0, pngLevel = 0, pngInterlace = 0;
  std::uint32_t pngIdatBlockSize = 0;

  static ShotSettings From(ShotFormat format, const TPNGObject& png, const TJPEGImage& jpeg);
  void ApplyTo(TPNGObject& png, TJPEGImage& jpeg) const;
};

}  // namespace kestrel
