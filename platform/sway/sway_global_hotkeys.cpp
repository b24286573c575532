#include "platform/sway/sway_global_hotkeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>

#include "platform/keysyms/key_triggers.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/sway/config_bindings.h"
#include "platform/sway/sway_ipc.h"

namespace kestrel {

struct SwayGlobalHotKeys::Impl {
  std::string socket = sway::SocketPath();
  std::map<int, std::string> bound;     // id -> the keys as sway was given them
  std::map<int, std::string> refusals;  // id -> why its last registration failed

  // Runs one sway command; empty when it took, else why not.
  std::string Run(const std::string& command) const {
    std::string reply, error;
    if (!sway::Request(socket, sway::IpcType::kRunCommand, command, &reply, &error)) return error;
    const QJsonArray results = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).array();
    if (results.isEmpty()) return "sway gave no answer to \"" + command + "\"";
    const QJsonObject result = results.first().toObject();
    if (result.value(QStringLiteral("success")).toBool()) return {};
    return "sway refused it (" + result.value(QStringLiteral("error")).toString().toStdString() + ")";
  }

  // The configuration sway loaded; empty with *error set when sway did not give it.
  std::string Config(std::string* error) const {
    std::string reply;
    if (!sway::Request(socket, sway::IpcType::kGetConfig, "", &reply, error)) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply))
        .object()
        .value(QStringLiteral("config"))
        .toString()
        .toStdString();
  }

  // Binds one key; empty when it took, else why not.
  std::string Bind(const HotKeyRequest& r, const std::string& config) {
    const std::string keys = SwayKeys(r.modifiers, r.virtualKey);
    if (keys.empty()) return "sway has no name for this key";
    if (r.name.empty()) return "kestrel has no action for this key";
    for (const auto& [id, held] : bound)
      if (id == r.id || held == keys) return "kestrel has this key registered already";
    if (const std::string line = sway::BindingHolding(config, r.modifiers, r.virtualKey); !line.empty())
      return "sway's configuration binds it already (" + line + ")";
    if (std::string why = Run("bindsym " + keys + " exec " + ActionCommand(r.name)); !why.empty()) return why;
    bound[r.id] = keys;
    return {};
  }
};

bool SwayGlobalHotKeys::Available() {
  const std::string socket = sway::SocketPath();
  return !socket.empty() && sway::Request(socket, sway::IpcType::kGetVersion, "", nullptr, nullptr);
}

SwayGlobalHotKeys::SwayGlobalHotKeys(Handler) : impl_(std::make_unique<Impl>()) {}

SwayGlobalHotKeys::~SwayGlobalHotKeys() {
  for (const auto& [id, keys] : impl_->bound) impl_->Run("unbindsym " + keys);
}

bool SwayGlobalHotKeys::RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) {
  return RegisterHotKeys({{id, modifiers, virtualKey, "", ""}}).front();
}

std::vector<bool> SwayGlobalHotKeys::RegisterHotKeys(const std::vector<HotKeyRequest>& requests) {
  std::vector<bool> taken;
  std::string error;
  const std::string config = impl_->Config(&error);
  for (const HotKeyRequest& r : requests) {
    // Without the configuration, kestrel cannot tell whether it would replace one of the user's keys.
    const std::string why = error.empty() ? impl_->Bind(r, config) : error;
    if (why.empty())
      impl_->refusals.erase(r.id);
    else
      impl_->refusals[r.id] = why;
    taken.push_back(why.empty());
  }
  return taken;
}

bool SwayGlobalHotKeys::UnregisterHotKey(int id) {
  const auto it = impl_->bound.find(id);
  if (it == impl_->bound.end()) return false;
  // Gone already when sway reloaded its configuration meanwhile: nothing left to remove.
  impl_->Run("unbindsym " + it->second);
  impl_->bound.erase(it);
  return true;
}

std::string SwayGlobalHotKeys::RefusalReason(int id) const {
  const auto it = impl_->refusals.find(id);
  return it == impl_->refusals.end() ? std::string() : it->second;
}

}  // namespace kestrel
