// What sway's events tell kestrel's keys: the configuration loaded again (its run-time bindings gone), the
// binding mode changed, a binding ran a command. Read from the event's JSON; anything else, or anything
// malformed, is an event of no interest.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::sway {

// The events a subscription asks for (the SUBSCRIBE message's payload).
inline constexpr char kFollowedEvents[] = R"(["workspace","mode","binding"])";

struct Event {
  enum class Kind { kOther, kReload, kMode, kBindingRan };
  Kind kind = Kind::kOther;
  std::string mode;     // kMode: the mode now active
  std::string keys;     // kBindingRan: the keys in sway's words ("Control+Mod1+less"); empty for a key code
  std::string command;  // kBindingRan: the command that ran
};

Event ReadEvent(std::uint32_t type, const std::string& payload);

}  // namespace kestrel::sway
