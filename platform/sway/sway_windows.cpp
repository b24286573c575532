#include "platform/sway/sway_windows.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <limits>

#include "platform/sway/sway_ipc.h"

namespace kestrel::sway {
namespace {

// The node of process pid's window with this title, searched depth first; empty when there is none.
QJsonObject FindOwn(const QJsonObject& node, long long pid, const QString& title) {
  if (node.value(QStringLiteral("pid")).toInteger() == pid && node.value(QStringLiteral("name")).toString() == title)
    return node;
  for (const char* key : {"nodes", "floating_nodes"})
    for (const QJsonValue& child : node.value(QLatin1String(key)).toArray())
      if (QJsonObject found = FindOwn(child.toObject(), pid, title); !found.isEmpty()) return found;
  return {};
}

int Field(const QJsonObject& rect, const char* name) { return rect.value(QLatin1String(name)).toInt(); }

}  // namespace

std::string MoveCommand(const std::string& tree, long long pid, const std::string& title, int x, int y) {
  const QJsonObject window =
      FindOwn(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object(), pid, QString::fromStdString(title));
  if (window.isEmpty()) return {};
  // The container's corner is the content's less the border (window_rect, inside rect) and the title bar
  // (deco_rect, above rect). Counted wide: the tree's numbers are sway's, any int.
  const long long left = static_cast<long long>(x) - Field(window.value(QStringLiteral("window_rect")).toObject(), "x");
  const long long top = static_cast<long long>(y) - Field(window.value(QStringLiteral("window_rect")).toObject(), "y") -
                        Field(window.value(QStringLiteral("deco_rect")).toObject(), "height");
  if (left < std::numeric_limits<int>::min() || left > std::numeric_limits<int>::max() ||
      top < std::numeric_limits<int>::min() || top > std::numeric_limits<int>::max())
    return {};
  return "[con_id=" + std::to_string(window.value(QStringLiteral("id")).toInteger()) + "] move absolute position " +
         std::to_string(left) + " " + std::to_string(top);
}

bool MoveOwnWindow(const std::string& title, int x, int y) {
  const std::string socket = SocketPath();
  std::string tree;
  if (socket.empty() || !Request(socket, IpcType::kGetTree, "", &tree, nullptr)) return false;
  const std::string command = MoveCommand(tree, getpid(), title, x, y);
  if (command.empty()) return false;
  std::string reply;
  return Request(socket, IpcType::kRunCommand, command, &reply, nullptr) && CommandRefusal(reply, command).empty();
}

}  // namespace kestrel::sway
