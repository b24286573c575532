// A shot's file name and format: the time stamp, where it goes into the Save-to path, and the format
// that the path's extension picks. No Qt, no X.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/local_time.h"

namespace kestrel {

// The output formats, numbered as the main window's ShotFormat has always kept them.
enum class ShotFormat : std::uint8_t { kJpeg = 0, kPng = 1, kBmp = 2 };

// "yyyymmdd-hhnnsszzz", every number padded with zeros: 20240305-140709042.
std::string FormatStamp(const LocalTime& time);

// saveTo with " - " and the stamp put in before the first "." of its file name (the text after the
// last "/") that follows the name's leading dots, or at its end when there is none: dots in folder
// names are left alone, and a hidden file (~/.shot.png) stays hidden.
std::string StampPath(std::string_view saveTo, std::string_view stamp);

// From the last "." of the file name to the end, the dot included; "" when the file name has none past
// its leading dots (".png" is a hidden file without an extension).
std::string PathExtension(std::string_view text);

// ShotFormat::kPng for ".png", ShotFormat::kBmp for ".bmp", ShotFormat::kJpeg for ".jpg", ".jpeg" and anything else, the
// extension compared without regard to ASCII case.
ShotFormat ChooseShotFormat(std::string_view text);

}  // namespace kestrel
