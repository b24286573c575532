// kestrel's hot keys as GNOME custom shortcuts, on a settings store of the test's own: GIO's key-file
// store in a temporary folder, with GNOME's installed schemas. The user's shortcuts are made and read
// back with the real gsettings, never through the code under test. GIO keeps its store for the life of
// a process, so each case runs in a child process of its own with its own folder.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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
  void UserShortcut(const std::string& path, const std::string& name, const std::string& binding,
                    const std::string& command = "true") const {
    for (const auto& [key, value] : {std::pair{"name", name}, {"command", command}, {"binding", binding}})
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
              UserShortcut(kShotPath, "kestrel: Take a screenshot of the whole screen", "<Control><Alt>less",
                           "gapplication action org.example.kestrel shot");
              UserShortcut(kUser1, "Mail", "<Control><Alt>m");
              UserShortcut(kShowHidePath, "kestrel: Show or hide kestrel's window", "<Shift><Control><Alt>F12",
                           "gapplication action org.example.kestrel show-hide");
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

// What the backend told of its keys, one line each, in order.
struct HeardEvents {
  std::vector<std::string> lines;
  HotKeyEvents Events() {
    HotKeyEvents e;
    e.lost = [this](const HotKeyLoss& l) { lines.push_back("lost " + std::to_string(l.id) + ": " + l.reason); };
    e.rebound = [this](const HotKeyRebinding& r) {
      lines.push_back("rebound " + std::to_string(r.id) + " to " + std::to_string(r.key.modifiers) + "+" +
                      std::to_string(r.key.virtualKey) + " \"" + r.text + "\"");
    };
    return e;
  }
  // Runs GLib's main context (as Qt's event loop does in kestrel) until count lines came, then a moment
  // more for any that should not come.
  void Await(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lines.size() < count && std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {}
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (std::chrono::steady_clock::now() < settle) {
      while (g_main_context_iteration(nullptr, FALSE)) {}
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// While ON the user changes kestrel's entries with gsettings, as GNOME's Settings writes them: each change
// is told as the key lost (with the entry, why, and where Settings shows it) or rebound, and only that.
// Every case but the reset ends with the show/hide key rebound to Ctrl+Alt+M, so a change that should say
// nothing has had its time to say something.
TEST_F(GnomeHotKeys, ChangesToKestrelsEntriesAreToldAsKeysLostOrRebound) {
  const std::string shotName = "kestrel: Take a screenshot of the whole screen";
  const std::string place = " (GNOME's Settings > Keyboard > View and Customise Shortcuts > Custom Shortcuts)";
  const std::string marker = "rebound 2 to 3+77 \"Ctrl+Alt+M\"";
  const struct {
    const char* what;
    std::vector<std::string> changes;  // gsettings arguments, in order
    std::vector<std::string> heard;
  } cases[] = {
      {"the shot entry taken out of the list",
       {"set " + std::string(kMediaKeysSchema) + " custom-keybindings \"['" + kUser0 + "', '" + kShowHidePath + "']\""},
       {"lost 1: its entry \"" + shotName + "\" was taken out of GNOME's custom shortcuts; switch ON to add it again" +
            place,
        marker}},
      {"the list reset",
       {"reset " + std::string(kMediaKeysSchema) + " custom-keybindings"},
       {"lost 1: its entry \"" + shotName + "\" was taken out of GNOME's custom shortcuts; switch ON to add it again" +
            place,
        "lost 2: its entry \"kestrel: Show or hide kestrel's window\" was taken out of GNOME's custom shortcuts; "
        "switch ON to add it again" +
            place}},
      {"the shot entry's command changed",
       {"set " + kCustom + kShotPath + " command 'foot'"},
       {"lost 1: its entry \"" + shotName + "\" runs \"foot\" now, not kestrel" + place, marker}},
      {"the shot key changed to Ctrl+Alt+J",
       {"set " + kCustom + kShotPath + " binding '<Control><Alt>j'"},
       {"rebound 1 to 3+74 \"Ctrl+Alt+J\"", marker}},
      {"the shot key changed to one a field cannot hold",
       {"set " + kCustom + kShotPath + " binding '<Super>j'"},
       {"rebound 1 to 0+0 \"<Super>j\"", marker}},
      {"the shot key disabled",
       {"set " + kCustom + kShotPath + " binding ''"},
       {"lost 1: its entry \"" + shotName + "\" has no key any more; switch ON to give it kestrel's again" + place,
        marker}},
      {"the same shot key written another way, the entry renamed",
       {"set " + kCustom + kShotPath + " binding '<Primary><Alt>Less'", "set " + kCustom + kShotPath + " name 'Shoot'"},
       {marker}},
      {"the user's own entry changed and removed",
       {"set " + kCustom + kUser0 + " binding '<Control><Alt>j'",
        "set " + std::string(kMediaKeysSchema) + " custom-keybindings \"['" + kShotPath + "', '" + kShowHidePath + "']\""},
       {marker}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshStore();
    EXPECT_EQ(RunInChild([&] {
                UseOwnStore();
                Failures f;
                UserShortcut(kUser0, "Terminal", "<Super>t");
                SetList("['" + kUser0 + "']");
                HeardEvents heard;
                GnomeGlobalHotKeys keys(heard.Events());
                f.Expect(TakenAtOnce(keys, kDefaultKeys) == std::vector<bool>{true, true}, "ON");
                heard.Await(0);
                f.Expect(heard.lines.empty(), "kestrel's own writes were told as a change");
                for (const std::string& change : c.changes) Gsettings(change);
                if (c.heard.back() == marker) Gsettings("set " + kCustom + kShowHidePath + " binding '<Control><Alt>m'");
                heard.Await(c.heard.size());
                std::string got;
                for (const std::string& line : heard.lines) got += line + "\n";
                std::string want;
                for (const std::string& line : c.heard) want += line + "\n";
                f.Equal(got, want, "heard");
                return f.text;
              }),
              "");
  }
}

// A key lost is let go: releasing it does nothing, and its entry stays as the user made it at OFF and at
// Exit. An entry whose command the user changed is the user's: the next ON refuses its key naming it,
// and the next start takes it for no leftover. kestrel's own OFF and ON meanwhile tell nothing.
TEST_F(GnomeHotKeys, AnEntryTheUserMadeTheirsStaysTheirs) {
  EXPECT_EQ(RunInChild([&] {
              UseOwnStore();
              Failures f;
              {
                HeardEvents heard;
                GnomeGlobalHotKeys keys(heard.Events());
                f.Expect(TakenAtOnce(keys, kDefaultKeys) == std::vector<bool>{true, true}, "ON");
                Gsettings("set " + kCustom + kShotPath + " command 'foot'");
                heard.Await(1);
                f.Equal(heard.lines.size() == 1 ? heard.lines[0].substr(0, 7) : std::string("none or more"),
                        std::string("lost 1:"), "the shot key lost");
                f.Expect(!keys.Release(1), "a lost key released");
                f.Expect(keys.Release(2), "OFF releases the other");
                f.Equal(List(), "['" + kShotPath + "']", "the user's entry stays at OFF");
                const HotKeyRegistration again = RegisterAtOnce(keys, kDefaultKeys);
                f.Expect(!again.Taken(1) && again.Taken(2), "ON again refuses the shot key only");
                f.Equal(again.Refusal(1),
                        std::string("its entry \"kestrel: Take a screenshot of the whole screen\" runs \"foot\" now, not "
                                    "kestrel; remove it there to give the key back (GNOME's Settings > Keyboard > View "
                                    "and Customise Shortcuts > Custom Shortcuts)"),
                        "the refusal");
                f.Expect(keys.Release(2), "OFF again");
                f.Expect(TakenAtOnce(keys, {kDefaultKeys[1]}) == std::vector<bool>{true}, "ON with show-hide alone");
                heard.Await(1);
                f.Equal(std::to_string(heard.lines.size()), std::string("1"), "events after kestrel's own OFF and ON");
              }
              f.Equal(List(), "['" + kShotPath + "']", "the user's entry stays at Exit");
              f.Equal(Entry(kShotPath, "command"), std::string("'foot'"), "its command");
              { GnomeGlobalHotKeys next; }
              f.Equal(List(), "['" + kShotPath + "']", "the next start takes it for no leftover");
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
