// The real kestrel under faults that only the whole program meets: a long burst of shots (nothing
// lost, no error, memory flat), the screen changing size between shots, and the X server going away
// while kestrel is ON. (Another client holding the shot key is an end-to-end test of its own.)
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/e2e/kestrel_session.h"
#include "tests/support/bmp_reader.h"

namespace kestrel::e2e {
namespace {

// Resident memory of a process in KiB, from /proc.
long VmRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The pid of this test's Xvfb: the harness starts it as a child of the test process.
std::optional<pid_t> XvfbChild() {
  std::optional<pid_t> found;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string self, comm, state;
    pid_t parent = 0;
    if (stat >> self >> comm >> state >> parent && parent == getpid() && comm == "(Xvfb)") found = pid;
  }
  closedir(proc);
  return found;
}

// The DISPLAY a process was started with: the harness hands its server to kestrel that way.
std::string DisplayOf(pid_t pid) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string entry; std::getline(environ, entry, '\0');)
    if (entry.rfind("DISPLAY=", 0) == 0) return entry.substr(8);
  return {};
}

// Sanitizer and Qt reports that a healthy run never prints.
void ExpectNoReports(const std::string& stderrText) {
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "kestrel: cannot save"})
    EXPECT_EQ(stderrText.find(report), std::string::npos) << report << " in stderr:\n" << stderrText;
}

class AppFaults : public KestrelSession {
 protected:
  // Shot key once; waits for the one file, returns its path.
  std::string ShootOne() {
    PressShotKey();
    if (!WaitShotCount(ShotDir(), 1)) return {};
    return ShotDir() + "/" + ShotFiles(ShotDir())[0];
  }
  void Xrandr(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xrandr", "-display", display_};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(RunCommand(argv, {}, Ms(10000)), 0) << "xrandr failed";
  }
  void StartBmpShotsWithoutDelay() {
    ASSERT_NO_FATAL_FAILURE(Launch(24));
    display_ = DisplayOf(Kestrel().Pid());
    ASSERT_FALSE(display_.empty());
    ASSERT_NO_FATAL_FAILURE(SetSaveTo(ShotDir(), "shot.bmp"));
    ASSERT_NO_FATAL_FAILURE(Click(control::kDelayBox));  // ticked at start: every press is taken now
    ASSERT_NO_FATAL_FAILURE(SwitchOn());
  }
  std::string display_;
};

// Shots with the delay box cleared: each gives its file, none fails, and kestrel's memory stays where
// it was after the first shot. Ends through Exit so the leak check runs at exit in the sanitizer build.
TEST_F(AppFaults, BurstOfShotsLosesNothingAndKeepsMemoryFlat) {
  constexpr int kShots = 50;
  ASSERT_NO_FATAL_FAILURE(StartBmpShotsWithoutDelay());
  long firstRss = 0, peakRss = 0;
  for (int shot = 1; shot <= kShots; ++shot) {
    const std::string file = ShootOne();
    ASSERT_FALSE(file.empty()) << "shot " << shot << " gave no file";
    if (shot == 1) {
      const test::BmpImage image = test::ReadBmp(file);
      EXPECT_EQ(image.width, kScreenWidth);
      EXPECT_EQ(image.height, kScreenHeight);
      firstRss = VmRssKb(Kestrel().Pid());
    }
    peakRss = std::max(peakRss, VmRssKb(Kestrel().Pid()));
    std::filesystem::remove(file);
  }
  // A screen's pixels are 1.2 MiB here: a shot that kept any buffer would go far past this.
  EXPECT_LT(peakRss - firstRss, 4096) << "VmRSS " << firstRss << " KiB after the first shot, peak " << peakRss;
  ASSERT_NO_FATAL_FAILURE(ExitThroughButton());
  ExpectNoReports(KestrelStderr());
}

// After each change of resolution the next file has the new size.
TEST_F(AppFaults, NextShotAfterAScreenSizeChangeHasTheNewSize) {
  ASSERT_NO_FATAL_FAILURE(StartBmpShotsWithoutDelay());
  const std::string initial = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight);
  ASSERT_NO_FATAL_FAILURE(Xrandr({"--newmode", "small", "0", "320", "0", "0", "0", "240", "0", "0", "0"}));
  ASSERT_NO_FATAL_FAILURE(Xrandr({"--addmode", "screen", "small"}));
  const struct {
    const char* mode;
    std::string fb;
    int width, height;
  } steps[] = {{"small", "320x240", 320, 240}, {initial.c_str(), initial, kScreenWidth, kScreenHeight}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.fb);
    ASSERT_NO_FATAL_FAILURE(Xrandr({"--output", "screen", "--mode", step.mode, "--fb", step.fb}));
    const std::string file = ShootOne();
    ASSERT_FALSE(file.empty()) << "no file after the size change";
    const test::BmpImage image = test::ReadBmp(file);
    EXPECT_EQ(image.width, step.width);
    EXPECT_EQ(image.height, step.height);
    std::filesystem::remove(file);
  }
  ExpectNoReports(KestrelStderr());
}

// The X server dies while kestrel is ON: kestrel ends soon, by itself, says why, and does not crash.
TEST_F(AppFaults, XServerGoingAwayEndsKestrelWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(StartBmpShotsWithoutDelay());
  const std::optional<pid_t> xvfb = XvfbChild();
  ASSERT_TRUE(xvfb) << "no Xvfb child found";
  ASSERT_EQ(kill(*xvfb, SIGKILL), 0);
  const auto status = Kestrel().WaitExit(kUiWait);
  ASSERT_TRUE(status) << "kestrel still runs after its X server went away";
  EXPECT_FALSE(WIFSIGNALED(*status) && (WTERMSIG(*status) == SIGSEGV || WTERMSIG(*status) == SIGABRT ||
                                        WTERMSIG(*status) == SIGBUS || WCOREDUMP(*status)))
      << "kestrel crashed: signal " << WTERMSIG(*status) << "; stderr:\n" << KestrelStderr();
  EXPECT_FALSE(KestrelStderr().empty()) << "kestrel ended without saying why";
}

}  // namespace
}  // namespace kestrel::e2e
