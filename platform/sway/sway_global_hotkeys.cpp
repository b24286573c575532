#include "platform/sway/sway_global_hotkeys.h"

#include <QSocketNotifier>

#include <algorithm>
#include <utility>

#include "platform/core/hotkey_table.h"
#include "platform/keysyms/key_triggers.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/sway/config_bindings.h"
#include "platform/sway/sway_events.h"
#include "platform/sway/sway_ipc.h"

namespace kestrel {

// What kestrel keeps of a key it bound.
struct SwayBinding {
  std::string keys;     // as sway was given them ("Ctrl+Alt+less")
  std::string command;  // what the binding runs
};

struct SwayGlobalHotKeys::Impl {
  HotKeyEvents events;
  std::string socket = sway::SocketPath();
  HotKeyTable<SwayBinding> bound;
  // sway's events, on a connection of kestrel's own, while a key is bound.
  std::unique_ptr<sway::Connection> subscription;
  std::unique_ptr<QSocketNotifier> readable;
  std::string mode = "default";  // sway's binding mode now; kestrel's keys live in the default mode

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
  std::string Bind(const HotKeyRequest& r, const std::string& config, SwayBinding* binding) {
    binding->keys = SwayKeys(r.key);
    if (binding->keys.empty()) return "sway has no name for this key";
    if (r.name.empty()) return "kestrel has no action for this key";
    if (const std::string line = sway::BindingHolding(config, r.key); !line.empty())
      return "sway's configuration binds it already (" + line + ")";
    binding->command = "exec " + ActionCommand(r.name);
    return Run("bindsym " + binding->keys + " " + binding->command);
  }

  // Each key by ON's rules: none is bound where the configuration binds it already, since sway would
  // replace the user's binding without a word. Without the configuration, or without sway's events (kestrel
  // would not hear of a reload), no key is bound.
  HotKeyRegistration Register(const std::vector<HotKeyRequest>& keys) {
    std::string error;
    const std::string config = Subscribe(&error) ? Config(&error) : std::string();
    HotKeyRegistration answer = bound.Register(keys, [&](const HotKeyRequest& r, SwayBinding* held) {
      return error.empty() ? Bind(r, config, held) : error;
    });
    if (bound.Entries().empty()) Unsubscribe();
    return answer;
  }

  bool Subscribe(std::string* error) {
    if (subscription) return true;
    auto connection = std::make_unique<sway::Connection>();
    std::string reply;
    if (!connection->Open(socket, error) || !connection->Send(sway::IpcType::kSubscribe, sway::kFollowedEvents, error) ||
        !sway::ReceiveReply(connection->Fd(), sway::IpcType::kSubscribe, socket, &reply, error))
      return false;
    if (!sway::Subscribed(reply)) {
      *error = "sway does not tell kestrel of its changes (its events)";
      return false;
    }
    subscription = std::move(connection);
    readable = std::make_unique<QSocketNotifier>(subscription->Fd(), QSocketNotifier::Read);
    QObject::connect(readable.get(), &QSocketNotifier::activated, [this] { ReadEvent(); });
    return true;
  }

  void Unsubscribe() {
    // Possibly from within the notifier's own signal: it goes once that has returned.
    if (readable) {
      readable->setEnabled(false);
      readable.release()->deleteLater();
    }
    subscription.reset();
    mode = "default";
  }

  // One event; the notifier comes again while more are waiting.
  void ReadEvent() {
    std::uint32_t type = 0;
    std::string payload, error;
    if (!subscription->Receive(&type, &payload, &error)) {
      // sway went away: nothing runs kestrel's bindings any more.
      Unsubscribe();
      LoseAll("kestrel lost its connection to sway (" + error + ")");
      return;
    }
    const sway::Event event = sway::ReadEvent(type, payload);
    switch (event.kind) {
      case sway::Event::Kind::kReload:
        Reloaded();
        break;
      case sway::Event::Kind::kMode:
        mode = event.mode;
        break;
      case sway::Event::Kind::kBindingRan:
        BindingRan(event);
        break;
      case sway::Event::Kind::kOther:
        break;
    }
  }

  // A reload drops every binding made at run time: each key is bound again at once, by ON's rules against
  // the configuration sway reads now.
  void Reloaded() {
    std::string error;
    const std::string config = Config(&error);
    std::vector<HotKeyLoss> losses;
    for (const auto& entry : bound.Entries()) {
      SwayBinding again;
      std::string refusal = error.empty() ? Bind(entry.request, config, &again) : error;
      if (!refusal.empty()) losses.push_back({entry.request.id, "sway reloaded its configuration, and " + refusal});
    }
    Lose(losses);
  }

  // A binding of kestrel's keys ran another command than kestrel's: another program (or the user) bound
  // the keys at run time, which replaced kestrel's binding. That binding is theirs: kestrel's key is lost
  // and OFF leaves it alone.
  void BindingRan(const sway::Event& event) {
    if (mode != "default") return;
    std::vector<HotKeyLoss> losses;
    for (const auto& entry : bound.Entries()) {
      const HotKey& key = entry.request.key;
      if (event.command != entry.held.command && sway::NamesKeys(event.keys, key))
        losses.push_back({entry.request.id, "another binding took it (bindsym " + entry.held.keys + " " +
                                                event.command + ")"});
    }
    Lose(losses);
  }

  void LoseAll(const std::string& reason) {
    std::vector<HotKeyLoss> losses;
    for (const auto& entry : bound.Entries()) losses.push_back({entry.request.id, reason});
    Lose(losses);
  }

  // The lost keys out of the table first, not unbound (they are not kestrel's bindings any more), then
  // told: the handler may release the others.
  void Lose(const std::vector<HotKeyLoss>& losses) {
    for (const HotKeyLoss& loss : losses) bound.Remove(loss.id);
    if (bound.Entries().empty()) Unsubscribe();
    for (const HotKeyLoss& loss : losses)
      if (events.lost) events.lost(loss);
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
  for (const auto& key : impl_->bound.Entries()) impl_->Run("unbindsym " + key.held.keys);
}

HotKeyRegistration SwayGlobalHotKeys::Register(const std::vector<HotKeyRequest>& keys) {
  return impl_->Register(keys);
}

bool SwayGlobalHotKeys::Release(int id) {
  const auto released = impl_->bound.Remove(id);
  if (released) impl_->Run("unbindsym " + released->held.keys);
  if (impl_->bound.Entries().empty()) impl_->Unsubscribe();
  return released.has_value();
}

}  // namespace kestrel
