// sway's events as kestrel's keys read them, from payloads as sway 1.7 sends them (and broken ones, which
// must read as nothing of interest), and the keys of a binding event compared with kestrel's.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/hot_key.h"
#include "platform/sway/config_bindings.h"
#include "platform/sway/sway_events.h"
#include "platform/sway/sway_ipc.h"

namespace kestrel::sway {
namespace {

// ReadEvent takes the event type as a bare number, apart from the JSON payload, so the enumerators
// are cast once here. The type is read together with the payload: the same "change" word means
// different things under different types.
constexpr std::uint32_t kWorkspace = static_cast<std::uint32_t>(EventType::kWorkspace);
constexpr std::uint32_t kMode = static_cast<std::uint32_t>(EventType::kMode);
constexpr std::uint32_t kBinding = static_cast<std::uint32_t>(EventType::kBinding);

// One payload and the whole Event expected from it. Fields that the kind does not use are "",
// never null, since the test compares them for every case.
struct EventCase {
  const char* label;
  std::uint32_t type;
  const char* payload;
  Event::Kind kind;
  const char* keys;     // kBindingRan
  const char* command;  // kBindingRan
  const char* mode;     // kMode
};

// Lets gtest print a failing case by its label instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const EventCase& c) { return os << c.label; }

class SwayEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(SwayEvents, ReadAsKestrelsKeysNeedThem) {
  const EventCase& c = GetParam();
  const Event event = ReadEvent(c.type, c.payload);
  EXPECT_EQ(event.kind, c.kind);
  // Compared whatever the kind is, so an event read as kOther must also leave no half-read keys,
  // command or mode behind.
  EXPECT_EQ(event.keys, c.keys);
  EXPECT_EQ(event.command, c.command);
  EXPECT_EQ(event.mode, c.mode);
}

using K = Event::Kind;
// The keys are the event_state_mask names and then the symbol, joined by "+": [ "Control", "Mod1"
// ] with "less" gives "Control+Mod1+less". With a null symbol they are "" even though the mask
// holds Mod4, yet the event still counts as kBindingRan because it has a command; without a
// command string it is kOther. "reload" means kReload only under kWorkspace; under kMode it is a
// mode of that name. Labels become test names, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Payloads, SwayEvents,
    ::testing::Values(
        EventCase{"Reload", kWorkspace, R"({ "change": "reload", "old": null, "current": null })", K::kReload, "", "", ""},
        EventCase{"WorkspaceFocus", kWorkspace, R"({ "change": "focus", "current": {} })", K::kOther, "", "", ""},
        EventCase{"ReloadUnderAnotherType", kMode, R"({ "change": "reload" })", K::kMode, "", "", "reload"},
        EventCase{"Mode", kMode, R"({ "change": "resize", "pango_markup": false })", K::kMode, "", "", "resize"},
        EventCase{"BindingRan", kBinding,
                  R"({ "change": "run", "binding": { "command": "exec touch \/tmp\/k", "event_state_mask":
                     [ "Control", "Mod1" ], "input_codes": [ ], "input_code": 0, "symbols": [ "less" ],
                     "symbol": "less", "input_type": "keyboard" } })",
                  K::kBindingRan, "Control+Mod1+less", "exec touch /tmp/k", ""},
        EventCase{"BindcodeRan", kBinding,
                  R"({ "change": "run", "binding": { "command": "exec foo", "event_state_mask": [ "Mod4" ],
                     "input_code": 94, "symbol": null } })",
                  K::kBindingRan, "", "exec foo", ""},
        EventCase{"BindingWithoutCommand", kBinding, R"({ "change": "run", "binding": { "symbol": "less" } })",
                  K::kOther, "", "", ""},
        EventCase{"NotJson", kBinding, "{ \"change\": \"run\", \"binding\": {", K::kOther, "", "", ""},
        EventCase{"Empty", kWorkspace, "", K::kOther, "", "", ""},
        EventCase{"ArrayInstead", kWorkspace, R"(["reload"])", K::kOther, "", "", ""},
        EventCase{"WrongTypes", kBinding, R"({ "change": "run", "binding": { "command": 7, "symbol": [] } })",
                  K::kOther, "", "", ""},
        EventCase{"UnknownEvent", 0x80000015u, R"({ "change": "reload" })", K::kOther, "", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A binding event words the keys as xkb names the modifiers; kestrel bound them in its own words.
TEST(BindingEventKeys, NameKestrelsKeysWhateverTheWords) {
  constexpr unsigned kCtrlAlt = MOD_CONTROL | MOD_ALT, kLess = 0xE2, kF12 = 0x7B;
  struct Case {
    const char* keys;
    unsigned modifiers, virtualKey;
    bool same;
  };
  // The modifiers must match as an exact set, in any order: Control+Mod1 equals MOD_CONTROL |
  // MOD_ALT, while one missing (Control alone) or one extra (Mod4) makes it another key. Words
  // without a key name match nothing, which covers the "" that ReadEvent gives for a bindcode.
  const Case cases[] = {
      {"Control+Mod1+less", kCtrlAlt, kLess, true},
      {"Mod1+Control+less", kCtrlAlt, kLess, true},
      {"Ctrl+Alt+less", kCtrlAlt, kLess, true},
      {"Control+Mod1+Shift+F12", kCtrlAlt | MOD_SHIFT, kF12, true},
      {"Control+Mod1+less", kCtrlAlt | MOD_SHIFT, kLess, false},
      {"Control+less", kCtrlAlt, kLess, false},
      {"Control+Mod1+Mod4+less", kCtrlAlt, kLess, false},
      {"Control+Mod1+greater", kCtrlAlt, kLess, false},
      {"", kCtrlAlt, kLess, false},
      {"Control+Mod1+", kCtrlAlt, kLess, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesKeys(c.keys, {c.modifiers, c.virtualKey}), c.same) << c.keys;
}

}  // namespace
}  // namespace kestrel::sway
