// sway's IPC replies as kestrel reads them. The first byte picks the request (low two bits) and whether
// the rest is the stream the socket delivers (high bit set) or a payload to frame as sway would.
// Checked: a stream is taken exactly when its header is sway's and of the request's type, and then the
// payload is the header's length of bytes after it; a framed payload comes back as it went. Each payload
// is then read as that request's reply: RUN_COMMAND's outcome in valid UTF-8, GET_TREE's window found at
// any depth and moved only to coordinates sway takes, GET_CONFIG's text searched for a binding. And each
// payload read as each event kestrel's keys follow: what it reads in valid UTF-8, a binding's keys compared
// with a key.
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_keys.h"
#include "platform/sway/config_bindings.h"
#include "platform/sway/sway_events.h"
#include "platform/sway/sway_ipc.h"
#include "platform/sway/sway_windows.h"

namespace {

using kestrel::fuzz::Fail;
using kestrel::sway::IpcType;

// GET_VERSION's reply is never read, only waited for: SUBSCRIBE's takes its place.
constexpr IpcType kTypes[] = {IpcType::kRunCommand, IpcType::kGetTree, IpcType::kSubscribe, IpcType::kGetConfig};
constexpr long long kPid = 4242;
const std::string kTitle = "kestrel";

bool IsUtf8(const std::string& s) {
  return QString::fromUtf8(QByteArray::fromStdString(s)).toUtf8().toStdString() == s;
}

// What ReceiveReply takes from bytes written to a socket whose other end then closes.
bool Receive(const std::string& bytes, IpcType type, std::string* reply) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("no socket pair", bytes);
  int room = static_cast<int>(bytes.size()) + 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  if (write(fds[0], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Fail("short write", bytes);
  close(fds[0]);
  std::string error;
  const bool taken = kestrel::sway::ReceiveReply(fds[1], type, "/run/sway-ipc.sock", reply, &error);
  close(fds[1]);
  if (!taken && error.empty()) Fail("refused without a word", bytes);
  return taken;
}

// The move command's numbers, or false when it is not one.
bool ParseMove(const std::string& command, long long* id, long long* left, long long* top) {
  char rest = 0;
  return std::sscanf(command.c_str(), "[con_id=%lld] move absolute position %lld %lld%c", id, left, top, &rest) == 3;
}

void ReadAsReply(const std::string& payload, IpcType type, std::uint8_t choice) {
  switch (type) {
    case IpcType::kRunCommand: {
      const std::string why = kestrel::sway::CommandRefusal(payload, "bindsym Ctrl+Alt+less exec true");
      if (!IsUtf8(why)) Fail("a refusal not in UTF-8", why);
      break;
    }
    case IpcType::kGetTree: {
      const int x = (choice & 1) ? INT_MAX - choice : INT_MIN + choice, y = (choice & 2) ? -choice : choice;
      const std::string command = kestrel::sway::MoveCommand(payload, kPid, kTitle, x, y);
      if (command.empty()) break;
      long long id = 0, left = 0, top = 0;
      if (!ParseMove(command, &id, &left, &top)) Fail("not a move command", command);
      if (left < INT_MIN || left > INT_MAX || top < INT_MIN || top > INT_MAX) Fail("beyond sway's coordinates", command);
      // The same tree one level down, below an output: the window is still found, in the same place.
      const std::string wrapped = "{\"type\":\"output\",\"nodes\":[" + payload + "]}";
      if (QJsonDocument::fromJson(QByteArray::fromStdString(wrapped)).isObject() &&
          kestrel::sway::MoveCommand(wrapped, kPid, kTitle, x, y) != command)
        Fail("the window is found only at the top", wrapped);
      break;
    }
    case IpcType::kGetConfig: {
      const std::string config = kestrel::sway::ConfigText(payload);
      if (!IsUtf8(config)) Fail("a configuration not in UTF-8", config);
      kestrel::sway::BindingHolding(config, {choice & 7u, kestrel::fuzz::FieldKey(choice)},
                                    [](const std::string&) { return std::vector<kestrel::sway::IncludedFile>{}; });
      break;
    }
    case IpcType::kSubscribe:
      kestrel::sway::Subscribed(payload);
      break;
    case IpcType::kGetVersion:
      break;
  }
}

void ReadAsEvents(const std::string& payload, std::uint8_t choice) {
  using kestrel::sway::EventType;
  for (const EventType type : {EventType::kWorkspace, EventType::kMode, EventType::kBinding}) {
    const kestrel::sway::Event event = kestrel::sway::ReadEvent(static_cast<std::uint32_t>(type), payload);
    for (const std::string* text : {&event.mode, &event.keys, &event.command})
      if (!IsUtf8(*text)) Fail("an event's words not in UTF-8", *text);
    kestrel::sway::NamesKeys(event.keys, {choice & 7u, kestrel::fuzz::FieldKey(choice)});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // More than a socket's buffer would block the write; sway's own replies are read in the sessions' tests.
  if (size == 0 || size > 100000) return 0;
  const std::uint8_t choice = data[0];
  const IpcType type = kTypes[choice & 3];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string reply;
  if (choice & 0x80) {
    // The header as sway writes it, read independently.
    constexpr std::size_t header = 14;
    std::uint32_t length = 0, code = 0;
    const bool whole = bytes.size() >= header;
    if (whole) {
      std::memcpy(&length, bytes.data() + 6, 4);
      std::memcpy(&code, bytes.data() + 10, 4);
    }
    const bool want = whole && bytes.compare(0, 6, "i3-ipc") == 0 && code == static_cast<std::uint32_t>(type) &&
                      length <= kestrel::sway::kMaxReply && bytes.size() - header >= length;
    if (Receive(bytes, type, &reply) != want) Fail(want ? "a whole reply refused" : "a broken reply taken", bytes);
    if (!want) return 0;
    if (reply != bytes.substr(header, length)) Fail("the payload is not the bytes after the header", bytes);
  } else {
    if (!Receive(kestrel::sway::Message(type, bytes), type, &reply)) Fail("a framed payload refused", bytes);
    if (reply != bytes) Fail("a framed payload changed on the way", bytes);
  }
  ReadAsReply(reply, type, choice);
  ReadAsEvents(reply, choice);
  return 0;
}
