#include "platform/core/output_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "tests/support/file_bytes.h"
#include "tests/support/full_disk.h"
#include "tests/support/temp_dir.h"

namespace kestrel {
namespace {

using test::ReadAll;
using test::TempDir;
using Bytes = std::vector<unsigned char>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string CreateErrorMessage(const std::string& path) {
  try {
    OutputFile file(path);
    file.Write("x", 1);
    file.Commit();
  } catch (const EFCreateError& e) {
    return e.what();
  }
  return "no failure";
}

TEST(OutputFile, CommitReplacesAnOlderLongerFileAndLeavesNothingElse) {
  TempDir dir;
  const std::string path = dir.Path("shot.bmp");
  test::WriteAll(path, std::string(1000, 'o'));
  {
    OutputFile file(path);
    file.Write("ab", 2);
    file.WriteBlocks({{"cd", 2}, {nullptr, 0}, {"efg", 3}});
    EXPECT_EQ(ReadAll(path).size(), 1000u);  // nothing reaches the target before Commit
    file.Commit();
  }
  EXPECT_EQ(ReadAll(path), B("abcdefg"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"shot.bmp"});
}

TEST(OutputFile, UncommittedFileLeavesNoTrace) {
  TempDir dir;
  {
    OutputFile file(dir.Path("a.png"));
    file.Write("data", 4);
  }
  EXPECT_TRUE(dir.Names().empty());
}

TEST(OutputFile, PermissionsFollowTheUmask) {
  TempDir dir;
  const mode_t old = umask(027);
  {
    OutputFile file(dir.Path("a.jpg"));
    file.Commit();
  }
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(dir.Path("a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(OutputFile, PlacesThatCannotHoldTheFileFailWithThePath) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0777), 0);
  for (const std::string& path : {dir.Path("missing/pic.png"), dir.Path("folder"), dir.Path("folder/"),
                                 std::string()}) {
    EXPECT_EQ(CreateErrorMessage(path), "Cannot create file " + path);
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"folder"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("folder")));
}

TEST(OutputFile, RelativePathGoesToTheCurrentFolder) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Root());
  {
    OutputFile file("rel.bmp");
    file.Write("z", 1);
    file.Commit();
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ReadAll(dir.Path("rel.bmp")), B("z"));
}

// A file-size limit makes the write fall short.
TEST(OutputFile, FailedWriteKeepsTheOlderFile) {
  TempDir dir;
  const std::string path = dir.Path("old.bmp");
  test::WriteAll(path, "older shot");
  const std::string result = test::FailureOnFullDisk(4096, [&] {
    OutputFile file(path);
    const std::vector<char> big(10000, 'n');
    file.Write(big.data(), big.size());
    file.Commit();
  });
  EXPECT_EQ(result, "");
  EXPECT_EQ(ReadAll(path), B("older shot"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"old.bmp"});
}

// A file nobody may write is the user's to keep: the shot fails as at a place that cannot hold it, and
// the file keeps its bytes and its mode, whoever runs the shot (root too).
TEST(OutputFile, ReadOnlyFileIsRefusedAndKept) {
  TempDir dir;
  const std::string path = dir.Path("keep.png");
  test::WriteAll(path, "older shot");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(CreateErrorMessage(path), "Cannot create file " + path);
  EXPECT_EQ(ReadAll(path), B("older shot"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.png"});
}

// A symbolic link at the target is written through to the file it names, and stays a link.
TEST(OutputFile, SymbolicLinkIsWrittenThrough) {
  const struct {
    const char* name;
    const char* link;     // what the link at shot.jpg holds
    const char* written;  // the file that must get the bytes, relative to the folder
  } cases[] = {
      {"absolute", "@/real/shot.jpg", "real/shot.jpg"},  // "@" stands for the folder
      {"relative", "real/shot.jpg", "real/shot.jpg"},
      {"dangling", "real/new.jpg", "real/new.jpg"},
      {"chain", "second.lnk", "real/shot.jpg"},  // second.lnk -> real/shot.jpg
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("real").c_str(), 0777), 0);
    test::WriteAll(dir.Path("real/shot.jpg"), "older shot");
    ASSERT_EQ(symlink("real/shot.jpg", dir.Path("second.lnk").c_str()), 0);
    std::string link = c.link;
    if (link[0] == '@') link = dir.Root().string() + link.substr(1);
    const std::string path = dir.Path("shot.jpg");
    ASSERT_EQ(symlink(link.c_str(), path.c_str()), 0);
    {
      OutputFile file(path);
      file.Write("new shot", 8);
      file.Commit();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadAll(dir.Path(c.written)), B("new shot"));
    const std::vector<std::string> names = test::FilesBelow(dir.Root());
    for (const std::string& name : names) EXPECT_EQ(name.find(".kestrel-"), std::string::npos) << name;
  }
}

// A write killed half way (the program ended by a signal before the file was whole) leaves no file at
// all: nothing piles up in the user's folder, and the older file is untouched.
TEST(OutputFile, KilledWriteLeavesNothingBehind) {
  TempDir dir;
  const std::string path = dir.Path("shot.bmp");
  test::WriteAll(path, "older shot");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputFile file(path);
    const std::vector<char> half(100000, 'h');
    file.Write(half.data(), half.size());
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"shot.bmp"});
  EXPECT_EQ(ReadAll(path), B("older shot"));
}

}  // namespace
}  // namespace kestrel
