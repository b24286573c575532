#include "shot/shot_path.h"

#include <cstdio>

namespace kestrel {

namespace {

// Where the file name begins: after the last "/".
std::size_t FileNameStart(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Where the dots that can begin an extension start: past the file name's leading dots, which make a
// hidden file (~/.shot.png) and begin no extension.
std::size_t ExtensionSearchStart(std::string_view text) {
  const std::size_t body = text.find_first_not_of('.', FileNameStart(text));
  return body == std::string_view::npos ? text.size() : body;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string FormatStamp(const LocalTime& t) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

std::string StampPath(std::string_view saveTo, std::string_view stamp) {
  const std::size_t dot = saveTo.find('.', ExtensionSearchStart(saveTo));
  const std::size_t at = dot == std::string_view::npos ? saveTo.size() : dot;
  std::string path;
  path.reserve(saveTo.size() + 3 + stamp.size());
  path.append(saveTo.substr(0, at)).append(" - ").append(stamp).append(saveTo.substr(at));
  return path;
}

std::string PathExtension(std::string_view text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot < ExtensionSearchStart(text)) return {};
  return std::string(text.substr(dot));
}

ShotFormat ChooseShotFormat(std::string_view text) {
  const std::string ext = PathExtension(text);
  if (EqualsIgnoringAsciiCase(ext, ".png")) return ShotFormat::kPng;
  if (EqualsIgnoringAsciiCase(ext, ".bmp")) return ShotFormat::kBmp;
  return ShotFormat::kJpeg;  // ".jpg", ".jpeg" and everything else
}

}  // namespace kestrel
