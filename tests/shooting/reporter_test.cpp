// The reporter: one line on stderr for each report, and its notice where the user should see it (what is
// said once is the session's tests').
#include "shooting/reporter.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kestrel {
namespace {

// Puts the texts of Tell and ShotFailed in separate lists, so a case can check both that a notice
// came through the right call and that the other call stayed unused.
struct RecordedNotices : Notices {
  void Tell(const std::string& text) override { told.push_back(text); }
  void ShotFailed(const std::string& text) override { failed.push_back(text); }
  std::vector<std::string> told, failed;
};

// The report runs twice in each case, against two reporters, so it must not carry state from one
// run to the next. An empty told or failed list expects no such notice.
struct ReportCase {
  const char* name;
  std::function<void(Reporter&)> report;
  std::string line;
  std::vector<std::string> told, failed;
};

TEST(Reporter, EachReportIsOneLineAndItsNoticeBeginsAsASentence) {
  // "cannot capture the screen: no screen" is expected on the stream behind "kestrel: " with its
  // small c, and in the notice without that prefix and with a capital C.
  const ReportCase cases[] = {
      {"line alone", [](Reporter& r) { r.Line("cannot save /a.bmp: kestrel was closed before the shot was written"); },
       "kestrel: cannot save /a.bmp: kestrel was closed before the shot was written\n", {}, {}},
      {"told", [](Reporter& r) { r.Tell("cannot capture the screen: no screen"); },
       "kestrel: cannot capture the screen: no screen\n", {"Cannot capture the screen: no screen"}, {}},
      {"told, a sentence already", [](Reporter& r) { r.Tell("GNOME asks whether kestrel may take screenshots"); },
       "kestrel: GNOME asks whether kestrel may take screenshots\n",
       {"GNOME asks whether kestrel may take screenshots"}, {}},
      {"failed shot", [](Reporter& r) { r.ShotFailed("/x/shot - 1.bmp", "No space left on device"); },
       "kestrel: cannot save /x/shot - 1.bmp: No space left on device\n", {},
       {"Cannot save /x/shot - 1.bmp: No space left on device"}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, since the comparisons below take in everything written; declared before
    // the reporter, they also outlive it.
    std::ostringstream err;
    RecordedNotices notices;
    Reporter reporter(&notices, err);
    c.report(reporter);
    // Equality of the whole text also catches a second line or a lost newline.
    EXPECT_EQ(err.str(), c.line);
    EXPECT_EQ(notices.told, c.told);
    EXPECT_EQ(notices.failed, c.failed);

    // Without a notification server the line is all.
    std::ostringstream alone;
    // A null Notices pointer is a valid argument: even Tell and ShotFailed must then still write
    // the same line.
    Reporter lineOnly(nullptr, alone);
    c.report(lineOnly);
    EXPECT_EQ(alone.str(), c.line);
  }
}

}  // namespace
}  // namespace kestrel
