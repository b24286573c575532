#include "platform/sway/sway_windows.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/sway/sway_ipc.h"

namespace kestrel::sway {
namespace {

// The node of this process's window with this title, searched depth first; empty when there is none.
QJsonObject FindOwn(const QJsonObject& node, const QString& title) {
  if (node.value(QStringLiteral("pid")).toInt() == getpid() && node.value(QStringLiteral("name")).toString() == title)
    return node;
  for (const char* key : {"nodes", "floating_nodes"})
    for (const QJsonValue& child : node.value(QLatin1String(key)).toArray())
      if (QJsonObject found = FindOwn(child.toObject(), title); !found.isEmpty()) return found;
  return {};
}

}  // namespace

bool MoveOwnWindow(const std::string& title, int x, int y) {
  const std::string socket = SocketPath();
  std::string tree;
  if (socket.empty() || !Request(socket, IpcType::kGetTree, "", &tree, nullptr)) return false;
  const QJsonObject window =
      FindOwn(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object(), QString::fromStdString(title));
  if (window.isEmpty()) return false;
  // The container's corner is the content's less the border (window_rect, inside rect) and the title bar
  // (deco_rect, above rect).
  const QJsonObject inner = window.value(QStringLiteral("window_rect")).toObject();
  const int left = x - inner.value(QStringLiteral("x")).toInt();
  const int top = y - inner.value(QStringLiteral("y")).toInt() -
                  window.value(QStringLiteral("deco_rect")).toObject().value(QStringLiteral("height")).toInt();
  const std::string command = "[con_id=" + std::to_string(window.value(QStringLiteral("id")).toInteger()) +
                              "] move absolute position " + std::to_string(left) + " " + std::to_string(top);
  std::string reply;
  if (!Request(socket, IpcType::kRunCommand, command, &reply, nullptr)) return false;
  const QJsonArray results = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).array();
  return !results.isEmpty() && results.first().toObject().value(QStringLiteral("success")).toBool();
}

}  // namespace kestrel::sway
