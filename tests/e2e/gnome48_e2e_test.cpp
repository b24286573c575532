// The real kestrel on a private headless GNOME 48 (tests/e2e/gnome_kestrel_session.h), where kestrel binds
// its keys through the GlobalShortcuts portal: switching ON makes GNOME show its "Add Keyboard Shortcuts"
// dialog (Cancel / Add), a Wayland window of gnome-control-center's that the test sees in the shell's
// window list and answers with keys through mutter's RemoteDesktop, as a user would. The shot is compared
// with gnome-shell's own picture of the screen.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/gnome_kestrel_session.h"
#include "tests/support/gnome_shell_windows.h"
#include "tests/support/session_user.h"

namespace kestrel::e2e {
namespace {

using test::GnomeSession;

constexpr char kDialog[] = "Add Keyboard Shortcuts";
constexpr char kAppId[] = "org.example.kestrel";
// Keysyms of the dialog's keys. Nothing has the focus when it opens: Shift+Tab goes back to its last
// button, Add, and once more to Cancel. Return alone would open the first key's editor instead.
constexpr std::uint32_t kBackTab = 0xfe20, kReturn = 0xff0d;

class KestrelOnGnome48 : public GnomeKestrelTest {
 protected:
  void SetUp() override {
    if (!GnomeSession::Installed())
      GTEST_SKIP() << "gnome-shell, gsd-media-keys or their tools are not installed (tools/install-deps.sh test "
                      "installs them)";
    if (const int major = test::session_user::PackageMajorVersion("gnome-shell"); major < 48)
      GTEST_SKIP() << "gnome-shell " << major << " has no GlobalShortcuts portal (it came in GNOME 48): "
                   << "gnome_e2e_test.cpp covers GNOME before 48";
    test::GnomeOptions options;
    options.unsafeMode = true;  // the shell lists its windows: the dialog is no X window
    ASSERT_NO_FATAL_FAILURE(StartSession(options));
    // kestrel's desktop entry, as its package puts it: the portal registers kestrel's application id only
    // with one, and GNOME binds keys only for a registered id.
    // GLib reads no desktop file whose program is missing: the program goes first.
    const std::string program = InstallKestrel();
    const std::string applications = session_->HomeDir() + "/.local/share/applications";
    ASSERT_EQ(session_->Run("mkdir -p " + test::ShellQuote(applications)), 0);
    if (entry_ == Entry::kPackaged) {
      std::ofstream(session_->FilesDir() + "/" + kAppId + ".desktop")
          << "[Desktop Entry]\nType=Application\nName=kestrel\nExec=" << program << "\n"
          << "Icon=org.example.kestrel\nStartupWMClass=kestrel\n";
      ASSERT_EQ(session_->Run("cp " + std::string(kAppId) + ".desktop " + test::ShellQuote(applications)), 0);
    } else if (entry_ == Entry::kRunScript) {
      // What tools/run.sh does before it starts the build's kestrel, from a copy of the project's script
      // and entry that the session's user may read.
      session_->Install(KESTREL_SOURCE_DIR "/tools/install-user-entry.sh");
      session_->Install(KESTREL_SOURCE_DIR "/data/org.example.kestrel.desktop");
      std::string out;
      ASSERT_EQ(session_->Run("mkdir -p tree/tools tree/data && cp install-user-entry.sh tree/tools/ && "
                              "cp org.example.kestrel.desktop tree/data/ && tree/tools/install-user-entry.sh kestrel",
                              &out, &out),
                0)
          << out;
    }
    // As after an install, the shell knows the desktop file before kestrel starts: until it has read it,
    // kestrel's window belongs to no application, and GNOME asks its screenshot question only of the
    // application that has the focus.
    if (entry_ != Entry::kNone) {
      ASSERT_TRUE(PollUntil([&] { return test::ShellKnowsApp(session_->BusAddress(), std::string(kAppId) + ".desktop"); },
                            Ms(20000), Ms(200)))
          << "the shell did not read kestrel's desktop file";
    }
    // With its id registered, GNOME asks about screenshots for kestrel by name ("Allow kestrel to Take
    // Screenshots?") and keeps the answer under that id.
    if (allowScreenshots_) {
      ASSERT_NO_FATAL_FAILURE(AllowScreenshots(kAppId));
    }
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NO_FATAL_FAILURE(TypeInto(control::kSaveTo, shotDir_ + "/shot.png"));
  }

  bool DialogShown() { return test::ShellShowsWindow(session_->BusAddress(), kDialog); }
  // Shown and with the keyboard: keys pressed now answer it.
  bool DialogFocused() {
    for (const test::ShellWindow& w : test::ShellWindows(session_->BusAddress()))
      if (w.title == kDialog && w.focused) return true;
    return false;
  }
  std::string ShellWindowList() {
    std::string list;
    for (const test::ShellWindow& w : test::ShellWindows(session_->BusAddress()))
      list += "  \"" + w.title + "\" (" + w.wmClass + ", " + w.appId + (w.focused ? ", focused" : "") + ")\n";
    return list;
  }

  // Clicks the switch and waits until GNOME's dialog is up and has the keyboard.
  void SwitchOnUntilTheDialog() {
    ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
    ASSERT_TRUE(PollUntil([&] { return DialogFocused(); }, Ms(30000), Ms(200))) << "no focused \"" << kDialog << "\" after ON; the shell's windows:\n"
                            << ShellWindowList() << KestrelLog();
  }

  enum class Answer { kAdd, kCancel };
  void AnswerTheDialog(Answer answer) {
    Keys().Keysym(kBackTab);
    if (answer == Answer::kCancel) Keys().Keysym(kBackTab);
    Keys().Keysym(kReturn);
    ASSERT_TRUE(PollUntil([&] { return !DialogShown(); }, kUiWait, Ms(200)))
        << "the dialog stayed; the shell's windows:\n" << ShellWindowList();
  }

  // Message boxes that came within a moment: after Add there should be none (GNOME lists the keys it
  // added in its own words, "Press <Control><Alt>less", which are the keys asked for).
  int MessageBoxesAfterAdd() {
    return PollUntil([&] { return !MessageBoxes().empty(); }, Ms(2000), Ms(200)) ? static_cast<int>(MessageBoxes().size())
                                                                                  : 0;
  }

  // Gives GNOME's dialog the keyboard again (after kestrel's window was brought up meanwhile).
  void FocusTheDialog() {
    ASSERT_TRUE(PollUntil([&] {
      return test::ActivateShellWindow(session_->BusAddress(), kDialog) &&
             PollUntil([&] { return DialogFocused(); }, Ms(1000), Ms(100));
    }, kUiWait, Ms(200))) << ShellWindowList();
  }

  void SwitchOnAndAdd() {
    ASSERT_NO_FATAL_FAILURE(SwitchOnUntilTheDialog());
    ASSERT_NO_FATAL_FAILURE(AnswerTheDialog(Answer::kAdd));
    ASSERT_EQ(MessageBoxesAfterAdd(), 0) << "kestrel told of keys bound otherwise than asked:\n" << KestrelLog();
  }

  // Clicks ON where GNOME keeps kestrel's keys from before: no dialog, no box, and the shot key writes.
  void OnWithoutAsking() {
    ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
    EXPECT_FALSE(PollUntil([&] { return DialogShown(); }, Ms(5000), Ms(200))) << "GNOME asked again";
    EXPECT_TRUE(MessageBoxes().empty()) << KestrelLog();
    EXPECT_TRUE(ShotKeyWrites()) << KestrelLog();
  }

  // Presses the shot key; whether a new file came within the wait.
  bool ShotKeyWrites(Ms wait = kFileWait) {
    // kestrel's delay between shots (200 ms by default) holds back a press right after a shot.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::size_t before = Files(shotDir_).size();
    PressShotKey();
    return PollUntil([&] { return Files(shotDir_).size() > before; }, wait);
  }

  bool allowScreenshots_ = true;  // as after a first answer Allow
  // kestrel's desktop entry: as its package installs it, as tools/run.sh installs it for a build, or none.
  enum class Entry { kPackaged, kRunScript, kNone } entry_ = Entry::kPackaged;

  std::vector<std::string> LogLines(const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream log(KestrelLog());
    for (std::string line; std::getline(log, line);)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }
};

// Switching ON asks GNOME, which shows its dialog; after Add, Ctrl+Alt+< pressed while another window has
// the focus writes the screen as gnome-shell itself sees it, and the portal's file does not stay.
TEST_F(KestrelOnGnome48, AddThenTheShotKeyFromAnotherWindowWritesTheScreen) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnUntilTheDialog());
  EXPECT_TRUE(Files(shotDir_).empty()) << "a shot before the keys were added";
  ASSERT_NO_FATAL_FAILURE(AnswerTheDialog(Answer::kAdd));
  EXPECT_EQ(MessageBoxesAfterAdd(), 0) << KestrelLog();
  EXPECT_EQ(LogLines("kestrel: cannot register"), std::vector<std::string>{}) << KestrelLog();
  // GNOME keeps the keys it added under kestrel's application id.
  EXPECT_NE(Session().Gsettings("get org.gnome.settings-daemon.global-shortcuts applications").find(kAppId),
            std::string::npos);
  ASSERT_NO_FATAL_FAILURE(FocusAnotherWindow());
  ASSERT_NO_FATAL_FAILURE(ExpectShotKeyWritesTheScreen());
  EXPECT_EQ(Files(session_->HomeDir() + "/Pictures", "Screenshot"), std::vector<std::string>{});
  EXPECT_EQ(LogLines("kestrel: GNOME asks whether"), std::vector<std::string>{}) << "GNOME asked despite the answer kept";
}

TEST_F(KestrelOnGnome48, ShowHideKeyHidesAndShowsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndAdd());
  PressShowHideKey();
  EXPECT_TRUE(PollUntil([&] { return MainWindows().empty(); }, kUiWait)) << "the window stayed";
  PressShowHideKey();
  EXPECT_TRUE(PollUntil([&] { return !MainWindows().empty(); }, kUiWait)) << "the window did not come back";
}

// Cancel: "Unable to register HotKeys", a line for each key on stderr, no key works, and the switch is
// OFF: the next click asks GNOME again, and Add then binds the keys.
TEST_F(KestrelOnGnome48, CancelLeavesTheSwitchOffNamingEachKey) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnUntilTheDialog());
  ASSERT_NO_FATAL_FAILURE(AnswerTheDialog(Answer::kCancel));
  ASSERT_TRUE(PollUntil([&] { return !MessageBoxes().empty(); }, kUiWait)) << "no message box:\n" << KestrelLog();
  // GNOME answers a Cancel as it answers a refusal (response 2, no keys): the words say both.
  const std::string why = ": GNOME did not add it (\"Add Keyboard Shortcuts\" was cancelled, or GNOME refused it)";
  EXPECT_EQ(LogLines("kestrel: cannot register the "),
            (std::vector<std::string>{"kestrel: cannot register the ScreenShot hot key Ctrl + Alt + <" + why,
                                      "kestrel: cannot register the Show/Hide hot key Shift + Ctrl + Alt + F12" + why}))
      << KestrelLog();
  ASSERT_NO_FATAL_FAILURE(CloseMessageBox());
  EXPECT_FALSE(ShotKeyWrites(Ms(3000))) << "the shot key works after Cancel";
  EXPECT_EQ(Session().Gsettings("get org.gnome.settings-daemon.global-shortcuts applications").find(kAppId),
            std::string::npos);

  ASSERT_NO_FATAL_FAILURE(SwitchOnUntilTheDialog());
  ASSERT_NO_FATAL_FAILURE(AnswerTheDialog(Answer::kAdd));
  EXPECT_EQ(MessageBoxesAfterAdd(), 0) << KestrelLog();
  EXPECT_TRUE(ShotKeyWrites()) << KestrelLog();
}

// GNOME answers only once the user does; meanwhile kestrel's window answers at once. (Asked with Shot,
// which takes no shot before ON is whole: Activate would raise kestrel's window over the dialog.)
TEST_F(KestrelOnGnome48, TheWindowAnswersWhileTheDialogIsUp) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnUntilTheDialog());
  for (int i = 0; i < 3; ++i) {
    const Ms took = CallKestrel("org.example.kestrel", "Shot");
    EXPECT_LT(took.count(), 100) << "the window took " << took.count() << " ms to answer while GNOME asked";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // kestrel says what GNOME waits for, once.
  EXPECT_TRUE(PollUntil([&] {
    return !LogLines("kestrel: GNOME asks you to add kestrel's keyboard shortcuts").empty();
  }, Ms(5000), Ms(200))) << KestrelLog();
  EXPECT_EQ(LogLines("kestrel: GNOME asks you").size(), 1u) << KestrelLog();
  EXPECT_TRUE(DialogShown()) << "the dialog went without an answer";
  // The dialog is given the keyboard before the answer, in case anything took it meanwhile.
  ASSERT_NO_FATAL_FAILURE(FocusTheDialog());
  ASSERT_NO_FATAL_FAILURE(AnswerTheDialog(Answer::kAdd));
  EXPECT_EQ(MessageBoxesAfterAdd(), 0) << KestrelLog();
  EXPECT_TRUE(ShotKeyWrites()) << KestrelLog();
}

// OFF closes kestrel's portal session: the shot key writes nothing. GNOME keeps the keys once added for
// kestrel's application id, so ON again binds them without a dialog, and they work.
TEST_F(KestrelOnGnome48, OffReleasesTheKeysAndOnAgainBindsThemWithoutAsking) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndAdd());
  ASSERT_TRUE(ShotKeyWrites()) << KestrelLog();
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  EXPECT_FALSE(ShotKeyWrites(Ms(3000))) << "the shot key works after OFF";
  ASSERT_NO_FATAL_FAILURE(OnWithoutAsking());
  EXPECT_TRUE(ShotKeyWrites()) << KestrelLog();
  EXPECT_EQ(LogLines("kestrel: cannot register"), std::vector<std::string>{});
}

// Exit ends kestrel cleanly and the shot key writes nothing more; the next kestrel's ON binds the keys
// GNOME kept, without a dialog.
TEST_F(KestrelOnGnome48, AfterExitTheShotKeyWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndAdd());
  ASSERT_TRUE(ShotKeyWrites()) << KestrelLog();
  ASSERT_NO_FATAL_FAILURE(Click(control::kExit));
  const auto status = session_->WaitProcess(kestrel_, kUiWait);
  ASSERT_TRUE(status.has_value()) << "kestrel did not end at Exit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << KestrelLog();
  EXPECT_FALSE(ShotKeyWrites(Ms(3000))) << "a shot after Exit";

  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(TypeInto(control::kSaveTo, shotDir_ + "/shot.png"));
  ASSERT_NO_FATAL_FAILURE(OnWithoutAsking());
}

// A click on the switch while GNOME asks gives the request up: kestrel goes OFF at once without a word
// more. GNOME leaves its dialog on screen (a withdrawn request does not close it); an Add given there
// afterwards is still kept for kestrel, so the next ON binds the keys without asking.
TEST_F(KestrelOnGnome48, OffWhileTheDialogIsUpGivesTheRequestUp) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnUntilTheDialog());
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(MessageBoxes().empty()) << KestrelLog();
  EXPECT_EQ(LogLines("kestrel: cannot register"), std::vector<std::string>{}) << KestrelLog();

  ASSERT_TRUE(DialogShown()) << "GNOME closed its dialog: this test's second half needs another answer";
  ASSERT_NO_FATAL_FAILURE(FocusTheDialog());
  ASSERT_NO_FATAL_FAILURE(AnswerTheDialog(Answer::kAdd));
  EXPECT_FALSE(ShotKeyWrites(Ms(3000))) << "the shot key works while kestrel is OFF";

  ASSERT_NO_FATAL_FAILURE(OnWithoutAsking());
}

// Until GNOME has answered, kestrel is not ON: a shot asked for on the bus meanwhile does nothing (before,
// a writer read settings that were not made yet and kestrel ended), and the keys work once added.
TEST_F(KestrelOnGnome48, AShotAskedWhileTheDialogIsUpDoesNothingUntilTheKeysAreAdded) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnUntilTheDialog());
  CallKestrel("org.example.kestrel", "Shot");
  EXPECT_FALSE(session_->WaitProcess(kestrel_, Ms(3000)).has_value()) << "kestrel ended:\n" << KestrelLog();
  EXPECT_TRUE(Files(shotDir_).empty()) << "a shot before the keys were added";
  ASSERT_NO_FATAL_FAILURE(AnswerTheDialog(Answer::kAdd));
  EXPECT_EQ(MessageBoxesAfterAdd(), 0) << KestrelLog();
  EXPECT_TRUE(ShotKeyWrites()) << KestrelLog();
}

// Before any answer about screenshots: GNOME 48 asks "Allow kestrel to Take Screenshots?" only while
// kestrel's window has the focus, and refuses at once otherwise, keeping nothing.
class KestrelOnGnome48FirstUse : public KestrelOnGnome48 {
 protected:
  KestrelOnGnome48FirstUse() { allowScreenshots_ = false; }

  bool WaitAsked(std::size_t times) {
    return PollUntil([&] {
      return LogLines("kestrel: GNOME asks whether kestrel may take screenshots (\"Allow kestrel to Take "
                      "Screenshots?\")").size() >= times;
    }, Ms(15000), Ms(200));
  }
  void AnswerAllow() {
    Keys().Keysym(0xff53);  // Right: from Deny to Allow
    Keys().Keysym(kReturn);
  }
};

// After Add, kestrel's first capture waits for its window to have the focus back from GNOME's dialog, so
// GNOME asks its screenshot question there and then; after Allow the shot key works from any window.
TEST_F(KestrelOnGnome48FirstUse, GnomeAsksAboutScreenshotsRightAfterAdd) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndAdd());
  ASSERT_TRUE(WaitAsked(1)) << "GNOME did not ask about screenshots after Add:\n" << KestrelLog();
  AnswerAllow();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_NO_FATAL_FAILURE(FocusAnotherWindow());
  ASSERT_NO_FATAL_FAILURE(ExpectShotKeyWritesTheScreen());
  EXPECT_EQ(LogLines("kestrel: cannot"), std::vector<std::string>{}) << KestrelLog();
}

// With no answer kept (here: forgotten with the store's own command, after a first Allow), a shot pressed
// from another window is refused without a question: kestrel says so and how to be asked, never a Deny.
// Switched OFF and ON in its window, GNOME asks, and after Allow the shot key works from anywhere again.
TEST_F(KestrelOnGnome48FirstUse, AQuestionNotAskedIsToldAsSuchWithTheWayToBeAsked) {
  ASSERT_NO_FATAL_FAILURE(AllowScreenshots(kAppId));
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndAdd());
  std::string out;
  ASSERT_EQ(session_->Run("gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
                          "/org/freedesktop/impl/portal/PermissionStore --method "
                          "org.freedesktop.impl.portal.PermissionStore.DeletePermission screenshot screenshot " +
                              std::string(kAppId),
                          &out),
            0)
      << out;
  ASSERT_NO_FATAL_FAILURE(FocusAnotherWindow());
  PressShotKey();
  ASSERT_TRUE(PollUntil([&] { return !LogLines("kestrel: cannot save").empty(); }, kFileWait, Ms(200)))
      << KestrelLog();
  const std::string refused = LogLines("kestrel: cannot save").back();
  EXPECT_NE(refused.find("GNOME did not ask whether kestrel may take screenshots: it asks only while kestrel's "
                         "window has the focus"),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("Deny"), std::string::npos) << refused;
  EXPECT_TRUE(LogLines("kestrel: GNOME asks whether").empty()) << KestrelLog();

  // What the words say to do.
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  ASSERT_TRUE(WaitAsked(1)) << "GNOME did not ask at ON:\n" << KestrelLog();
  AnswerAllow();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_NO_FATAL_FAILURE(FocusAnotherWindow());
  ASSERT_NO_FATAL_FAILURE(ExpectShotKeyWritesTheScreen());
}

// The build started as tools/run.sh starts it: the entry its script installs for the user lets GNOME bind
// the keys after Add.
class KestrelOnGnome48FromRunSh : public KestrelOnGnome48 {
 protected:
  KestrelOnGnome48FromRunSh() { entry_ = Entry::kRunScript; }
};

TEST_F(KestrelOnGnome48FromRunSh, TheKeysWorkAfterAdd) {
  ASSERT_NO_FATAL_FAILURE(SwitchOnAndAdd());
  EXPECT_EQ(LogLines("kestrel: the desktop portal did not register"), std::vector<std::string>{}) << KestrelLog();
  EXPECT_TRUE(ShotKeyWrites()) << KestrelLog();
}

// Without a desktop entry GNOME's portal refuses kestrel's id: kestrel says what to do about it.
class KestrelOnGnome48WithoutEntry : public KestrelOnGnome48 {
 protected:
  KestrelOnGnome48WithoutEntry() { entry_ = Entry::kNone; }
};

TEST_F(KestrelOnGnome48WithoutEntry, TheRefusalSaysWhereTheEntryMustBe) {
  ASSERT_NO_FATAL_FAILURE(Click(control::kSwitch));
  ASSERT_TRUE(PollUntil([&] { return !LogLines("kestrel: the desktop portal did not register").empty(); }, Ms(30000),
                        Ms(200)))
      << KestrelLog();
  const std::string line = LogLines("kestrel: the desktop portal did not register")[0];
  for (const std::string& part : {std::string("App info not found"), std::string("~/.local/share/applications"),
                                  "Exec=" + session_->FilesDir() + "/kestrel", std::string("tools/run.sh")})
    EXPECT_NE(line.find(part), std::string::npos) << part << " not in: " << line;
}

}  // namespace
}  // namespace kestrel::e2e
