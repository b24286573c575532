// kestrel's hot keys as GNOME custom shortcuts, on a settings store of the test's own: GIO's key-file
// store in a temporary folder, with GNOME's installed schemas. The user's shortcuts are made and read
// back with the real gsettings, never through the code under test. GIO keeps its store for the life of
// a process, so each case runs in a child process of its own with its own folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"
#include "platform/desktop/desktop.h"
#include "platform/gnome/gnome_global_hotkeys.h"
#include "platform/gnome/gnome_key_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/hotkeys_at_once.h"
#include "tests/support/temp_dir.h"

namespace kestrel {
namespace {

using test::RegisterAtOnce;
using test::RunInChild;
using test::TakenAtOnce;
using test::TempDir;

constexpr unsigned kCtrlAlt = MOD_CONTROL | MOD_ALT;
const std::string kDir = kCustomKeybindingsDir;
const std::string kUser0 = kDir + "custom0/", kUser1 = kDir + "custom1/";
const std::string kShotPath = kDir + "kestrel-shot/", kShowHidePath = kDir + "kestrel-show-hide/";
const std::string kCustom = std::string(kCustomKeybindingSchema) + ":";

const std::vector<HotKeyRequest> kDefaultKeys = {
    {1, {kCtrlAlt, 0xE2}, "shot", "Take a screenshot of the whole screen"},
    {2, {kCtrlAlt | MOD_SHIFT, 0x7B}, "show-hide", "Show or hide kestrel's window"},
};

// Failures collected in the child, reported by the parent.
struct Failures {
  std::string text;
  void Expect(bool ok, const std::string& what) {
    if (!ok) text += what + "\n";
  }
  template <class A, class B>
  void Equal(const A& actual, const B& expected, const std::string& what) {
    if (!(actual == expected)) text += what + ": got [" + std::string(actual) + "], want [" + std::string(expected) + "]\n";
  }
};

class GnomeHotKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::RunCommand({"sh", "-c", std::string("gsettings list-schemas | grep -qx ") + kMediaKeysSchema}, {},
                         test::Ms(10000)) != 0)
      GTEST_SKIP() << "GNOME's media-keys schema is not installed (gnome-settings-daemon-common)";
  }

  // In the child: every GIO and gsettings use from here on sees only the test's store.
  void UseOwnStore() const {
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", dir_->Path("config").c_str(), 1);
  }

  // gsettings on the test's store; its output without the last newline.
  std::string Gsettings(const std::string& args) const {
    const std::string out = dir_->Path("gsettings.out");
    test::SpawnOptions options;
    options.stdoutPath = out;
    if (test::RunCommand({"sh", "-c", "gsettings " + args}, options, test::Ms(10000)) != 0)
      return "gsettings " + args + " failed";
    std::string text = test::ReadText(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // A user's custom shortcut at path, made as GNOME's Settings makes one.
  void UserShortcut(const std::string& path, const std::string& name, const std::string& binding) const {
    for (const auto& [key, value] : {std::pair{"name", name}, {"command", "true"}, {"binding", binding}})
      Gsettings("set " + kCustom + path + " " + key + " " + test::ShellQuote(value));
  }

  std::string List() const { return Gsettings(std::string("get ") + kMediaKeysSchema + " " + kCustomKeybindingsKey); }
  void SetList(const std::string& list) const {
    Gsettings(std::string("set ") + kMediaKeysSchema + " " + kCustomKeybindingsKey + " " + test::ShellQuote(list));
  }
  std::string Entry(const std::string& path, const std::string& key) const {
    return Gsettings("get " + kCustom + path + " " + key);
  }
  // The values the store keeps in kestrel's groups (the key-file store leaves a group's empty header).
  std::string KestrelValues() const {
    std::istringstream lines(test::ReadText(dir_->Path("config/glib-2.0/settings/keyfile")));
    std::string values;
    bool kestrels = false;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] == '[') kestrels = line.find("kestrel") != std::string::npos;
      else if (kestrels && !line.empty()) values += line + "\n";
    }
    return values;
  }

  // A fresh store; a table's cases each take one.
  void FreshStore() { dir_ = std::make_unique<TempDir>("kestrel-gnome-keys"); }

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>("kestrel-gnome-keys");
};

TEST_F(GnomeHotKeys, OnAddsBothShortcutsOffAndExitLeaveTheUsersListAsItWas) {
  EXPECT_EQ(RunInChild([&] {
              UseOwnStore();
              Failures f;
              UserShortcut(kUser0, "Terminal", "<Super>t");
              UserShortcut(kUser1, "Mail", "<Control><Alt>m");
              const std::string users = "['" + kUser0 + "', '" + kUser1 + "']";
              SetList(users);
              {
                GnomeGlobalHotKeys keys;
                const HotKeyRegistration answer = RegisterAtOnce(keys, kDefaultKeys);
                f.Expect(answer.Taken(1) && answer.Taken(2), "both keys taken");
                f.Equal(answer.advice, std::string(), "no advice where the shortcuts work");
                f.Equal(List(), "['" + kUser0 + "', '" + kUser1 + "', '" + kShotPath + "', '" + kShowHidePath + "']",
                        "kestrel's shortcuts after the user's");
                f.Equal(Entry(kShotPath, "binding"), std::string("'<Control><Alt>less'"), "shot binding");
                f.Equal(Entry(kShotPath, "command"), std::string("'gapplication action org.example.kestrel shot'"),
                        "shot command");
                f.Equal(Entry(kShowHidePath, "binding"), std::string("'<Shift><Control><Alt>F12'"), "show-hide binding");
                f.Equal(Entry(kShowHidePath, "name"), std::string("\"kestrel: Show or hide kestrel's window\""),
                        "show-hide name");

                // OFF: one key at a time, as the window releases them.
                f.Expect(keys.Release(1), "shot released");
                f.Equal(List(), "['" + kUser0 + "', '" + kUser1 + "', '" + kShowHidePath + "']", "after releasing shot");
                f.Expect(!keys.Release(1), "a key released twice");
                f.Expect(keys.Release(2), "show-hide released");
                f.Equal(List(), users, "after OFF");
                f.Equal(KestrelValues(), std::string(), "kestrel's values after OFF");

                // ON again, then Exit without OFF.
                f.Expect(TakenAtOnce(keys, kDefaultKeys) == std::vector<bool>{true, true}, "ON again");
              }
              f.Equal(List(), users, "after Exit");
              f.Equal(Entry(kUser1, "binding"), std::string("'<Control><Alt>m'"), "the user's own entry");
              f.Equal(KestrelValues(), std::string(), "kestrel's values after Exit");
              return f.text;
            }),
            "");
}

// A kestrel killed while ON leaves its shortcuts behind: the next one takes them out at its start, before
// any key is registered, and leaves the user's in their order.
TEST_F(GnomeHotKeys, LeftoversOfACrashGoAtTheNextStart) {
  EXPECT_EQ(RunInChild([&] {
              UseOwnStore();
              Failures f;
              UserShortcut(kUser0, "Terminal", "<Super>t");
              UserShortcut(kShotPath, "kestrel: Take a screenshot of the whole screen", "<Control><Alt>less");
              UserShortcut(kUser1, "Mail", "<Control><Alt>m");
              UserShortcut(kShowHidePath, "kestrel: Show or hide kestrel's window", "<Shift><Control><Alt>F12");
              SetList("['" + kUser0 + "', '" + kShotPath + "', '" + kUser1 + "', '" + kShowHidePath + "']");
              GnomeGlobalHotKeys keys;
              f.Equal(List(), "['" + kUser0 + "', '" + kUser1 + "']", "the list after the start");
              f.Equal(KestrelValues(), std::string(), "kestrel's values after the start");
              // The leftovers held kestrel's own keys: they are free again.
              f.Expect(TakenAtOnce(keys, kDefaultKeys) == std::vector<bool>{true, true}, "keys taken after the start");
              return f.text;
            }),
            "");
}

// A key GNOME or another shortcut holds is refused, with the holder in words; nothing is written for it,
// and the other key still works.
TEST_F(GnomeHotKeys, AHeldKeyIsRefusedNamingItsHolder) {
  const struct {
    const char* what;
    std::string setup;   // gsettings arguments that make the holder
    std::string reason;  // a part of the refusal
  } cases[] = {
      {"a user's shortcut, written another way", "", "the custom shortcut \"My tool\" holds it (command: true)"},
      {"a GNOME window-manager binding",
       "set org.gnome.desktop.wm.keybindings switch-to-workspace-1 \"['<Super>Home', '<Primary><Alt>less']\"",
       "GNOME's shortcut \"Switch to workspace 1\" holds it (org.gnome.desktop.wm.keybindings switch-to-workspace-1)"},
      {"a GNOME shell binding", "set org.gnome.shell.keybindings toggle-overview \"['<Control><Alt>less']\"",
       "(org.gnome.shell.keybindings toggle-overview)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshStore();
    EXPECT_EQ(RunInChild([&] {
                UseOwnStore();
                Failures f;
                UserShortcut(kUser0, "My tool", "<Primary><Alt>Less");
                SetList("['" + kUser0 + "']");
                if (!c.setup.empty()) {
                  UserShortcut(kUser0, "My tool", "<Super>x");
                  Gsettings(c.setup);
                }
                GnomeGlobalHotKeys keys;
                const HotKeyRegistration answer = RegisterAtOnce(keys, kDefaultKeys);
                f.Expect(!answer.Taken(1) && answer.Taken(2), "shot refused only");
                f.Expect(answer.Refusal(1).find(c.reason) != std::string::npos, "reason: " + answer.Refusal(1));
                f.Equal(answer.Refusal(2), std::string(), "no reason for the key that took");
                f.Equal(List(), "['" + kUser0 + "', '" + kShowHidePath + "']", "only the key that took is listed");
                f.Expect(Entry(kShotPath, "binding") == "''", "nothing written for the refused key");
                return f.text;
              }),
              "");
  }
}

TEST_F(GnomeHotKeys, OneKeyForBothFieldsIsRefusedForTheSecond) {
  EXPECT_EQ(RunInChild([&] {
              UseOwnStore();
              Failures f;
              GnomeGlobalHotKeys keys;
              std::vector<HotKeyRequest> same = kDefaultKeys;
              same[1].key = same[0].key;
              const HotKeyRegistration answer = RegisterAtOnce(keys, same);
              f.Expect(answer.Taken(1) && !answer.Taken(2), "second refused");
              f.Equal(answer.Refusal(2), std::string("kestrel's other hot key holds it"), "reason");
              return f.text;
            }),
            "");
}

// Where GNOME's settings cannot be written, GNOME's way is the advice: ON works without keys and the advice
// says how to add them; the reason is in it.
TEST_F(GnomeHotKeys, WithoutASettingsStoreTheAdviceStays) {
  const struct {
    const char* what;
    const char* variable;
    const char* value;
    const char* reason;
  } cases[] = {
      {"GIO keeps settings in memory", "GSETTINGS_BACKEND", "memory", "GIO has no settings store here"},
      {"no GNOME schemas", "XDG_DATA_DIRS", "/nonexistent", "org.gnome.settings-daemon.plugins.media-keys is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunInChild([&] {
                UseOwnStore();
                setenv(c.variable, c.value, 1);
                Failures f;
                setenv("KESTREL_HOTKEYS", "gnome", 1);
                const std::unique_ptr<GlobalHotKeys> keys = OpenGlobalHotKeys({});
                const HotKeyRegistration answer = RegisterAtOnce(*keys, kDefaultKeys);
                f.Expect(answer.Taken(1) && answer.Taken(2), "ON works");
                const std::string& advice = answer.advice;
                f.Expect(advice.find(c.reason) != std::string::npos, "reason in:\n" + advice);
                f.Expect(advice.find("Shortcut: Ctrl+Alt+<") != std::string::npos, "GNOME's label in:\n" + advice);
                f.Expect(keys->Release(1) && keys->Release(2), "OFF");
                f.Equal(RegisterAtOnce(*keys, {}).advice, std::string(), "no advice without keys");
                return f.text;
              }),
              "");
  }
}

}  // namespace
}  // namespace kestrel
