#include "platform/sway/sway_global_hotkeys.h"

#include <algorithm>

#include "platform/core/hotkey_table.h"
#include "platform/keysyms/key_triggers.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/sway/config_bindings.h"
#include "platform/sway/sway_ipc.h"

namespace kestrel {

struct SwayGlobalHotKeys::Impl {
  HotKeyEvents events;
  std::string socket = sway::SocketPath();
  HotKeyTable<std::string> bound;  // each with its keys as sway was given them

  // Runs one sway command; empty when it took, else why not.
  std::string Run(const std::string& command) const {
    std::string reply, error;
    if (!sway::Request(socket, sway::IpcType::kRunCommand, command, &reply, &error)) return error;
    return sway::CommandRefusal(reply, command);
  }

  // The configuration sway loaded; empty with *error set when sway did not give it.
  std::string Config(std::string* error) const {
    std::string reply;
    if (!sway::Request(socket, sway::IpcType::kGetConfig, "", &reply, error)) return {};
    return sway::ConfigText(reply);
  }

  // Binds one key; empty when it took, else why not.
  std::string Bind(const HotKeyRequest& r, const std::string& config, std::string* keys) {
    *keys = SwayKeys(r.key.modifiers, r.key.virtualKey);
    if (keys->empty()) return "sway has no name for this key";
    if (r.name.empty()) return "kestrel has no action for this key";
    if (const std::string line = sway::BindingHolding(config, r.key.modifiers, r.key.virtualKey); !line.empty())
      return "sway's configuration binds it already (" + line + ")";
    return Run("bindsym " + *keys + " exec " + ActionCommand(r.name));
  }
};

bool SwayGlobalHotKeys::Available() {
  const std::string socket = sway::SocketPath();
  return !socket.empty() && sway::Request(socket, sway::IpcType::kGetVersion, "", nullptr, nullptr);
}

SwayGlobalHotKeys::SwayGlobalHotKeys(HotKeyEvents events) : impl_(std::make_unique<Impl>()) {
  impl_->events = std::move(events);
}

SwayGlobalHotKeys::~SwayGlobalHotKeys() {
  for (const auto& key : impl_->bound.Entries()) impl_->Run("unbindsym " + key.held);
}

HotKeyRegistration SwayGlobalHotKeys::Register(const std::vector<HotKeyRequest>& keys) {
  std::string error;
  const std::string config = impl_->Config(&error);
  return impl_->bound.Register(keys, [&](const HotKeyRequest& r, std::string* held) {
    // Without the configuration, kestrel cannot tell whether it would replace one of the user's keys.
    return error.empty() ? impl_->Bind(r, config, held) : error;
  });
}

bool SwayGlobalHotKeys::Release(int id) {
  const auto released = impl_->bound.Remove(id);
  // Gone already when sway reloaded its configuration meanwhile: nothing left to remove.
  if (released) impl_->Run("unbindsym " + released->held);
  return released.has_value();
}

}  // namespace kestrel
