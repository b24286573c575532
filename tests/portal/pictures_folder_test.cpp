// The user's pictures folder as xdg-user-dirs names it, made where missing: each case a home folder (its
// user-dirs.dirs, if any) and where the folder must be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/portal/pictures_folder.h"
#include "tests/support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* label;
  const char* userDirs;  // the file's text; nullptr: no file
  bool configHome;       // the file under XDG_CONFIG_HOME instead of ~/.config
  const char* expected;  // relative to the home folder, or to the test's folder when it starts with '@'
};

// The case's text with "@" standing for the test's own folder.
std::string Placed(std::string text, const std::string& work) {
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + work.size())) text.replace(at, 1, work);
  return text;
}

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.label; }

class PicturesFolderTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    home_ = work_.Path("home");
    fs::create_directory(home_);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  test::TempDir work_{"kestrel-pictures"};
  std::string home_;
};

TEST_P(PicturesFolderTest, NamesAndMakesTheFolder) {
  const Case& c = GetParam();
  if (c.userDirs) {
    const std::string config = c.configHome ? work_.Path("config") : home_ + "/.config";
    fs::create_directories(config);
    if (c.configHome) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::ofstream(config + "/user-dirs.dirs") << Placed(c.userDirs, work_.Root().string());
  }
  const std::string expected =
      c.expected[0] == '@' ? Placed(c.expected, work_.Root().string()) : home_ + "/" + c.expected;
  EXPECT_EQ(PicturesFolder(), expected);
  ASSERT_FALSE(fs::exists(expected));
  EXPECT_EQ(MakePicturesFolder(), "");
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(MakePicturesFolder(), "") << "a folder that is there already";
}

INSTANTIATE_TEST_SUITE_P(
    UserDirs, PicturesFolderTest,
    ::testing::Values(
        Case{"NoFile", nullptr, false, "Pictures"},
        Case{"AsXdgUserDirsWritesIt",
             "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
             false, "Bilder"},
        Case{"Nested", "XDG_PICTURES_DIR=\"$HOME/media/shots and more\"\n", false, "media/shots and more"},
        Case{"Absolute", "XDG_PICTURES_DIR=\"@/elsewhere/p\"\n", false, "@/elsewhere/p"},
        Case{"EscapedQuote", "XDG_PICTURES_DIR=\"$HOME/say \\\"cheese\\\"\"\n", false, "say \"cheese\""},
        Case{"OtherKeysOnly", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", false, "Pictures"},
        Case{"UnderXdgConfigHome", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n", true, "Fotos"}),
    [](const auto& info) { return std::string(info.param.label); });

// Where the folder cannot be made, the answer names it and the system's reason.
TEST(PicturesFolder, FailureNamesTheFolderAndTheReason) {
  test::TempDir work{"kestrel-pictures"};
  setenv("HOME", work.Root().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  std::ofstream(work.Path("Pictures")) << "a file in the way";
  const std::string why = MakePicturesFolder();
  EXPECT_NE(why.find(work.Path("Pictures")), std::string::npos) << why;
  EXPECT_NE(why.find(": Not a directory"), std::string::npos) << why;
}

}  // namespace
}  // namespace kestrel
