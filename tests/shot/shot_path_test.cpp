/*
 * Checks how a shot's path is built and read: the stamp text made from a local time, the place
 * where the stamp goes into a path, and the extension and format taken from it. Apart from one
 * reading of the real clock, fixed inputs are compared with fixed results, and a failing table row
 * prints its path.
 */
#include "shot/shot_path.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(ShotPath, StampPadsEveryNumber) {
  EXPECT_EQ(FormatStamp({2024, 3, 5, 14, 7, 9, 42}), "20240305-140709042");
  // The year 987 gets a leading zero, so the date keeps eight digits and stamps sort as text in
  // time order.
  EXPECT_EQ(FormatStamp({987, 12, 31, 0, 0, 0, 0}), "09871231-000000000");
  EXPECT_EQ(FormatStamp({2099, 1, 1, 23, 59, 59, 999}), "20990101-235959999");
}

TEST(ShotPath, LocalTimeIsInRange) {
  const LocalTime t = GetLocalTime();
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
  // A second of 60 is let through because a C library's local time can report a leap second.
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
  // Eight date digits, the hyphen and nine time digits make 18.
  EXPECT_EQ(FormatStamp(t).size(), 18u);
}

// Dots in folder names do not count: for "~/.local/shots.old/pic.final.png" only "pic.final.png"
// is searched, so the stamp lands before ".final.png".
TEST(ShotPath, StampGoesBeforeTheFirstDotOfTheFileName) {
  const char* stamp = "20240305-140709042";
  const struct {
    const char* saveTo;
    const char* expected;
  } cases[] = {
      {"/home/jane/Desktop/kestrel.jpg", "/home/jane/Desktop/kestrel - 20240305-140709042.jpg"},
      {"/home/jane.doe/pic.png", "/home/jane.doe/pic - 20240305-140709042.png"},
      {"~/.local/shots.old/pic.final.png", "~/.local/shots.old/pic - 20240305-140709042.final.png"},
      {"/srv/shots.d/noext", "/srv/shots.d/noext - 20240305-140709042"},
      {"shot.bmp", "shot - 20240305-140709042.bmp"},
      {"shot", "shot - 20240305-140709042"},
      {"/tmp/", "/tmp/ - 20240305-140709042"},
      {"/tmp/.png", "/tmp/.png - 20240305-140709042"},
      // A hidden file stays hidden: the stamp goes after the name's leading dots.
      {"/home/jane/.shot.png", "/home/jane/.shot - 20240305-140709042.png"},
      {"~/..shot.tar.bmp", "~/..shot - 20240305-140709042.tar.bmp"},
      {"/home/jane/.shots/.x", "/home/jane/.shots/.x - 20240305-140709042"},
      {"...", "... - 20240305-140709042"},
      {"", " - 20240305-140709042"},
  };
  for (const auto& c : cases) EXPECT_EQ(StampPath(c.saveTo, stamp), c.expected) << c.saveTo;
}

// The extension starts at the last dot of the file name, where the stamp goes by the first:
// "pic.final.bmp" gives ".bmp". Its case is kept in the text but ignored for the format, and a
// name with an unknown extension or none ends as JPEG.
TEST(ShotPath, ExtensionAndFormat) {
  const struct {
    const char* text;
    const char* extension;
    ShotFormat format;
  } cases[] = {
      {"/home/jane/pic.png", ".png", ShotFormat::kPng},
      {"/home/jane/PIC.PNG", ".PNG", ShotFormat::kPng},
      {"a.Png", ".Png", ShotFormat::kPng},
      {"/x/pic.jpg", ".jpg", ShotFormat::kJpeg},
      {"/x/pic.JPEG", ".JPEG", ShotFormat::kJpeg},
      {"/x/pic.bMp", ".bMp", ShotFormat::kBmp},
      {"/x/pic.final.bmp", ".bmp", ShotFormat::kBmp},
      {"/x/pic.gif", ".gif", ShotFormat::kJpeg},
      {"/x/pic.png.txt", ".txt", ShotFormat::kJpeg},
      {"/x/pic.pngx", ".pngx", ShotFormat::kJpeg},
      {"/x/pic.", ".", ShotFormat::kJpeg},
      {"/home/jane.doe/pic", "", ShotFormat::kJpeg},
      {"/home/shots.png/", "", ShotFormat::kJpeg},
      {"~/.local/pic", "", ShotFormat::kJpeg},
      {"~/.shot.png", ".png", ShotFormat::kPng},  // hidden, with an extension
      {"~/.png", "", ShotFormat::kJpeg},          // hidden, without one
      {"~/..bmp", "", ShotFormat::kJpeg},
      {"noext", "", ShotFormat::kJpeg},
      {"", "", ShotFormat::kJpeg},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathExtension(c.text), c.extension) << c.text;
    EXPECT_EQ(ChooseShotFormat(c.text), c.format) << c.text;
  }
}

}  // namespace
}  // namespace kestrel
