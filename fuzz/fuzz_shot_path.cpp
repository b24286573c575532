// The shot's name from any Save-to text and any clock reading: the stamp goes into the file name only
// (the folder part, up to the last "/", is left as it was), nothing of the text is lost, and the
// format picked from the stamped name is the one picked from the text at switch-on.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "shot/shot_path.h"

namespace {

int Field(kestrel::fuzz::Input& in) { return static_cast<int>(in.U32()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrel::fuzz::Fail;
  // The first 28 bytes are the clock (any int, even one that no clock gives); the rest is the Save-to text.
  kestrel::fuzz::Input in(data, size);
  kestrel::LocalTime time;
  for (int* field : {&time.year, &time.month, &time.day, &time.hour, &time.minute, &time.second, &time.millisecond})
    *field = Field(in);
  const std::size_t skip = size < 28 ? size : 28;
  const std::string_view saveTo(reinterpret_cast<const char*>(data) + skip, size - skip);

  const std::string stamp = kestrel::FormatStamp(time);
  if (stamp.find_first_of("/.") != std::string::npos) Fail("stamp with a slash or a dot");
  const bool sane = time.year >= 0 && time.year <= 9999 && time.month >= 0 && time.month <= 99 && time.day >= 0 &&
                    time.day <= 99 && time.hour >= 0 && time.hour <= 99 && time.minute >= 0 && time.minute <= 99 &&
                    time.second >= 0 && time.second <= 99 && time.millisecond >= 0 && time.millisecond <= 999;
  if (sane && stamp.size() != 18) Fail("stamp length");

  const std::string path = kestrel::StampPath(saveTo, stamp);
  const std::size_t slash = saveTo.rfind('/');
  const std::size_t folder = slash == std::string_view::npos ? 0 : slash + 1;
  if (path.size() != saveTo.size() + 3 + stamp.size()) Fail("length");
  if (path.compare(0, folder, saveTo.substr(0, folder)) != 0) Fail("folder part changed");
  if (path.rfind('/') != slash) Fail("stamp moved the last slash");
  // " - " and the stamp stand just before the file name's first "." past its leading dots, or at the end;
  // the rest is the text.
  std::size_t body = folder;
  while (body < saveTo.size() && saveTo[body] == '.') ++body;
  const std::size_t dot = saveTo.find('.', body);
  const std::size_t at = dot == std::string_view::npos ? saveTo.size() : dot;
  if (path != std::string(saveTo.substr(0, at)) + " - " + stamp + std::string(saveTo.substr(at))) Fail("insertion");

  const std::string extension = kestrel::PathExtension(saveTo);
  if (kestrel::PathExtension(path) != extension) Fail("the stamp changed the extension");
  if (extension.find('/') != std::string::npos || (!extension.empty() && extension[0] != '.')) Fail("extension");
  std::string lower = extension;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const kestrel::ShotFormat want = lower == ".png" ? kestrel::ShotFormat::kPng : lower == ".bmp" ? kestrel::ShotFormat::kBmp : kestrel::ShotFormat::kJpeg;
  if (kestrel::ChooseShotFormat(saveTo) != want || kestrel::ChooseShotFormat(path) != want) Fail("format");
  return 0;
}
