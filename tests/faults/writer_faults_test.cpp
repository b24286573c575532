// Faults of the disk and the file system under each writer: a full disk (a file-size limit, and a
// small tmpfs where it can be mounted), and target paths that cannot be created. Each must end in a
// clear failure, leave no partial or temporary file, keep an older file of the same name as it was,
// and let the next shot to a good place succeed with the same writer objects.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <climits>
#include <string>
#include <vector>

#include "tests/faults/fault_support.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace kestrel::faults {
namespace {

using test::FilesBelow;
using test::ReadAll;
using test::RunInChild;
using test::TempDir;
using test::WriteAll;

constexpr int kW = 96, kH = 96;  // noise of this size is larger than 16 KiB in every format
const std::string kOlder = "older shot, must survive";

std::string Text(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

class WriterFaults : public ::testing::TestWithParam<ShotFormat> {
 protected:
  void SetUp() override { FillNoise(bitmap_, kW, kH); }
  std::string Name(const std::string& stem) const { return stem + ExtensionOf(GetParam()); }
  std::string Check(const std::string& path) const { return CheckImageFile(path, GetParam(), kW, kH); }

  TempDir dir_;
  TBitmap bitmap_;
  Writers writers_;
};

std::string FormatName(const ::testing::TestParamInfo<ShotFormat>& info) {
  return info.param == ShotFormat::kPng ? "Png" : info.param == ShotFormat::kBmp ? "Bmp" : "Jpeg";
}

// The file-size limit stops the write part way, as a full disk does.
TEST_P(WriterFaults, FileSizeLimitFailsCleanlyAndTheNextShotWorks) {
  const std::string target = dir_.Path(Name("shot")), roomy = dir_.Path(Name("roomy"));
  WriteAll(target, kOlder);
  const std::string result = RunInChild([&]() -> std::string {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = 4096;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    std::string message, reason;
    const Outcome full = writers_.Shoot(GetParam(), bitmap_, target, &message, &reason);
    if (full != Outcome::kWriteError) return std::string("full disk gave ") + OutcomeName(full) + ": " + message;
    if (message != "Stream write error") return "message: " + message;
    if (reason != "File too large") return "reason: " + reason;
    limit.rlim_cur = hard;
    setrlimit(RLIMIT_FSIZE, &limit);
    const Outcome next = writers_.Shoot(GetParam(), bitmap_, roomy);
    return next == Outcome::kSaved ? "" : std::string("next shot gave ") + OutcomeName(next);
  });
  EXPECT_EQ(result, "");
  EXPECT_EQ(Text(ReadAll(target)), kOlder);
  EXPECT_EQ(Check(roomy), "");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{Name("roomy"), Name("shot")}));
}

// A real full file system: a 1 MiB tmpfs in a mount namespace of the child's own, so nothing stays
// mounted whatever happens. Filled up to the last byte, then emptied again for the next shot.
TEST_P(WriterFaults, FullTmpfsFailsCleanlyAndTheNextShotWorks) {
  const std::string mountPoint = dir_.Path("small");
  mkdir(mountPoint.c_str(), 0700);
  const std::string result = RunInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
      return "skip: cannot mount a tmpfs here (needs root and mount namespaces)";
    const std::string target = mountPoint + "/" + Name("shot"), filler = mountPoint + "/filler";
    WriteAll(target, kOlder);
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char> block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    std::string message, reason;
    const Outcome full = writers_.Shoot(GetParam(), bitmap_, target, &message, &reason);
    if (full != Outcome::kWriteError && full != Outcome::kCreateError)
      return std::string("full disk gave ") + OutcomeName(full) + ": " + message;
    if (reason != "No space left on device") return "reason: " + reason;
    if (Text(ReadAll(target)) != kOlder) return "the older file changed";
    if (FilesBelow(mountPoint) != std::vector<std::string>{"filler", Name("shot")}) return "a file was left behind";
    if (ftruncate(fd, 0) != 0) return "ftruncate failed";
    close(fd);
    const Outcome next = writers_.Shoot(GetParam(), bitmap_, target);
    if (next != Outcome::kSaved) return std::string("next shot gave ") + OutcomeName(next);
    return Check(target);
  });
  if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
}

// Targets that cannot be created: each fails with "Cannot create file <path>" and the system's reason,
// creates nothing, and the next shot to a good place works.
TEST_P(WriterFaults, UncreatableTargetsFailBeforeAnyFileAppears) {
  mkdir(dir_.Path("folder").c_str(), 0755);
  mkdir(dir_.Path(Name("in-the-way")).c_str(), 0755);
  std::string deep = dir_.Path("");
  while (deep.size() <= PATH_MAX) deep += "deeper/";
  WriteAll(dir_.Path(Name("read-only")), kOlder);
  chmod(dir_.Path(Name("read-only")).c_str(), 0444);
  const struct {
    const char* what;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing folder", dir_.Path("missing/" + Name("shot")), "No such file or directory"},
      {"folder in the way", dir_.Path(Name("in-the-way")), "Is a directory"},
      {"path longer than PATH_MAX", deep + Name("shot"), "File name too long"},
      {"name longer than NAME_MAX", dir_.Path(std::string(NAME_MAX + 1, 'n') + ExtensionOf(GetParam())),
       "File name too long"},
      {"a file where a folder should be", dir_.Path(Name("plain") + "/" + Name("shot")), "Not a directory"},
      {"folder name only", dir_.Path("folder/"), "Is a directory"},
      {"read-only file", dir_.Path(Name("read-only")), "Permission denied"},
      {"empty path", "", "No such file or directory"},
  };
  WriteAll(dir_.Path(Name("plain")), kOlder);
  const std::vector<std::string> before = FilesBelow(dir_.Root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message, reason;
    EXPECT_EQ(OutcomeName(writers_.Shoot(GetParam(), bitmap_, c.path, &message, &reason)),
              OutcomeName(Outcome::kCreateError));
    EXPECT_EQ(message, "Cannot create file " + c.path);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(FilesBelow(dir_.Root()), before);
  }
  EXPECT_EQ(Text(ReadAll(dir_.Path(Name("plain")))), kOlder);
  ASSERT_EQ(OutcomeName(writers_.Shoot(GetParam(), bitmap_, dir_.Path("folder/" + Name("next")))),
            OutcomeName(Outcome::kSaved));
  EXPECT_EQ(Check(dir_.Path("folder/" + Name("next"))), "");
}

// A folder the user may not write to. Root ignores permissions, so as root the child drops to
// nobody first; the next shot goes to a folder that everyone may write to.
TEST_P(WriterFaults, FolderWithoutWritePermission) {
  chmod(dir_.Root().c_str(), 0755);
  const std::string locked = dir_.Path("locked"), open = dir_.Path("open");
  mkdir(locked.c_str(), 0555);
  mkdir(open.c_str(), 0777);
  chmod(open.c_str(), 0777);  // past the umask
  WriteAll(locked + "/" + Name("shot"), kOlder);
  chmod(locked.c_str(), 0555);
  const std::string result = RunInChild([&]() -> std::string {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      return "skip: cannot drop privileges";
    if (access(locked.c_str(), W_OK) == 0) return "skip: the locked folder is writable for this user";
    const std::string target = locked + "/" + Name("shot");
    std::string message, reason;
    const Outcome denied = writers_.Shoot(GetParam(), bitmap_, target, &message, &reason);
    if (denied != Outcome::kCreateError) return std::string("locked folder gave ") + OutcomeName(denied);
    if (message != "Cannot create file " + target) return "message: " + message;
    if (reason != "Permission denied") return "reason: " + reason;
    const Outcome next = writers_.Shoot(GetParam(), bitmap_, open + "/" + Name("next"));
    return next == Outcome::kSaved ? "" : std::string("next shot gave ") + OutcomeName(next);
  });
  if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
  EXPECT_EQ(FilesBelow(locked), std::vector<std::string>{Name("shot")});
  EXPECT_EQ(Text(ReadAll(locked + "/" + Name("shot"))), kOlder);
  EXPECT_EQ(Check(open + "/" + Name("next")), "");
}

INSTANTIATE_TEST_SUITE_P(EachWriter, WriterFaults, ::testing::Values(ShotFormat::kBmp, ShotFormat::kPng, ShotFormat::kJpeg), FormatName);

}  // namespace
}  // namespace kestrel::faults
