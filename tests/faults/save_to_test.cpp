// Save-to texts a user can type, taken through the whole naming road (the stamp goes in, the
// extension picks the format, the writer creates the file): no crash, either a whole image at the
// stamped path or a clean EFCreateError, and never a file outside the folder the text starts in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "tests/faults/fault_support.h"
#include "tests/support/temp_dir.h"

namespace kestrel::faults {
namespace {

TEST(SaveToTexts, EndInAFileInsideTheFolderOrACleanCreateError) {
  test::TempDir work;
  const std::string target = work.Path("target");
  std::filesystem::create_directories(target + "/dir");
  std::filesystem::create_directories(target + "/shots.old");
  const std::string stamp = FormatStamp({2024, 3, 5, 14, 7, 9, 42});
  const struct {
    std::string text;
    bool saved;  // whether a file is expected
  } cases[] = {
      {"", true},                                  // " - <stamp>" in the folder, as JPEG
      {".", true},                                 // ". - <stamp>": leading dots keep the stamp after them
      {"..", true},                                // ".. - <stamp>", a file: no step up
      {"...", true},
      {"dir/", true},                              // a file named " - <stamp>" inside dir
      {"missing/", false},
      {"shots.old/pic.png", true},                 // dots in folder names are left alone
      {"dir/pic.final.PNG", true},
      {"x.BmP", true},
      {std::string(4100, 'a') + ".png", false},    // longer than PATH_MAX and NAME_MAX
      {std::string(2000, '/') + "x.bmp", true},    // slashes collapse: still inside the folder
      {"\xff\xfe\x80\xc3(shot.bmp", true},         // bytes that are no UTF-8
      {"line\nbreak.png", true},
      {"tab\tand spaces .jpeg", true},
      {"-rf.png", true},
      {"*?[].png", true},
  };
  Writers writers;
  TBitmap bitmap;
  FillNoise(bitmap, 7, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text));
    const std::string saveTo = target + "/" + c.text;
    const std::string path = StampPath(saveTo, stamp);
    const ShotFormat format = ChooseShotFormat(saveTo);
    EXPECT_EQ(format, ChooseShotFormat(path));
    std::string message;
    const Outcome outcome = writers.Shoot(format, bitmap, path, &message);
    if (c.saved) {
      ASSERT_EQ(OutcomeName(outcome), OutcomeName(Outcome::kSaved)) << message;
      EXPECT_EQ(CheckImageFile(path, format, 7, 5), "");
      std::filesystem::remove(path);
    } else {
      EXPECT_EQ(OutcomeName(outcome), OutcomeName(Outcome::kCreateError));
      EXPECT_EQ(message, "Cannot create file " + path);
    }
    // Every shot is removed again, so the work folder holds nothing at all but the folders made above.
    EXPECT_EQ(test::FilesBelow(work.Root()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kestrel::faults
