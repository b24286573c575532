/*
 * Turns one sway event, given as message type and JSON payload, into an Event. The type picks the
 * branch and the "change" field decides within it; whatever matches neither keeps the default
 * kind, kOther.
 */
#include "platform/sway/sway_events.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/sway/sway_ipc.h"

namespace kestrel::sway {

Event ReadEvent(std::uint32_t type, const std::string& payload) {
  Event event;
  // Text that is no JSON object gives an empty object here, so the lookups below yield empty
  // strings and no branch sets a kind.
  const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
  const QString change = body.value(QStringLiteral("change")).toString();
  if (type == static_cast<std::uint32_t>(EventType::kWorkspace)) {
    if (change == QLatin1String("reload")) event.kind = Event::Kind::kReload;
  } else if (type == static_cast<std::uint32_t>(EventType::kMode)) {
    if (!change.isEmpty()) {
      event.kind = Event::Kind::kMode;
      event.mode = change.toStdString();
    }
  } else if (type == static_cast<std::uint32_t>(EventType::kBinding) && change == QLatin1String("run")) {
    const QJsonObject binding = body.value(QStringLiteral("binding")).toObject();
    const QString command = binding.value(QStringLiteral("command")).toString();
    // Checked before kind is set, so a binding event without a command stays kOther.
    if (command.isEmpty()) return event;
    event.kind = Event::Kind::kBindingRan;
    event.command = command.toStdString();
    // A binding of a key code (bindcode) names no symbol.
    const QString symbol = binding.value(QStringLiteral("symbol")).toString();
    if (symbol.isEmpty()) return event;
    // Each modifier brings its own plus sign and the symbol closes the list; without modifiers the
    // symbol stands alone.
    for (const QJsonValue& modifier : binding.value(QStringLiteral("event_state_mask")).toArray())
      event.keys += modifier.toString().toStdString() + "+";
    event.keys += symbol.toStdString();
  }
  return event;
}

}  // namespace kestrel::sway
