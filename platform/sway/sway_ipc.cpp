/*
 * Carries messages to and from sway over a Unix stream socket and reads the JSON replies. A
 * Connection is opened first, then sends and receives; Request does all of it once on a connection
 * that lives only for the call. Replies and events share one reader, which checks the header
 * before it takes the payload. Failures come back as false with a sentence in *error, while the
 * JSON readers at the end take malformed text as a refusal or as empty.
 */
#include "platform/sway/sway_ipc.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrel::sway {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// 6 bytes of magic and two 4-byte numbers, 14 in all, with no padding between them.
constexpr std::size_t kHeaderSize = sizeof kMagic + 2 * sizeof(std::uint32_t);
// sway answers at once; a compositor that hangs must not hang the switch.
constexpr int kTimeoutSeconds = 2;

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a socket sway has closed would raise SIGPIPE and by default
    // end the program. One send may take only part of the data, hence the loop.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the peer closed the stream; a negative value includes the receive timeout that Open
    // sets. Bytes already read are then of no use to the caller.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Callers may pass a null error when they don't need the words.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// One message; of type wanted when given (a reply), of any type when not (an event).
bool ReceiveMessage(int fd, const std::uint32_t* wanted, const std::string& socketPath, std::uint32_t* type,
                    std::string* payload, std::string* error) {
  char answer[kHeaderSize];
  if (!ReceiveAll(fd, answer, sizeof answer)) return Fail(error, "sway did not answer");
  std::uint32_t answerLength = 0;
  // The numbers start at offset 6, which is not aligned for a 32-bit read, so they are copied out.
  std::memcpy(&answerLength, answer + sizeof kMagic, sizeof answerLength);
  std::memcpy(type, answer + sizeof kMagic + sizeof answerLength, sizeof *type);
  // *type is already written here, even when the message is then refused, so type must not be
  // null.
  if (std::memcmp(answer, kMagic, sizeof kMagic) != 0 || (wanted && *type != *wanted))
    return Fail(error, "the program at " + socketPath + " does not answer as sway does");
  if (answerLength > kMaxReply)
    return Fail(error, "the program at " + socketPath + " announced an answer of " + std::to_string(answerLength) +
                           " bytes, more than sway ever sends");
  // Read as it comes: a length the peer never sends costs no memory.
  std::string body;
  char chunk[64 * 1024];
  // A payload of 150000 bytes comes as 65536, 65536 and 18928; one of 0 bytes skips the loop.
  for (std::size_t left = answerLength; left > 0;) {
    const std::size_t n = left < sizeof chunk ? left : sizeof chunk;
    if (!ReceiveAll(fd, chunk, n)) return Fail(error, "sway's answer was cut short");
    body.append(chunk, n);
    left -= n;
  }
  // The payload is read off the socket even when nobody wants it, so that the next read starts at
  // a header.
  if (payload) *payload = std::move(body);
  return true;
}

}  // namespace

std::string SocketPath() {
  const char* path = std::getenv("SWAYSOCK");
  // A std::string must not be built from a null pointer, which getenv gives for an unset variable.
  return path ? path : "";
}

Connection::Connection() = default;

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

int Connection::Fd() const { return fd_; }

bool Connection::Open(const std::string& socketPath, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing null, so one exactly as long as sun_path is refused too.
  // Refused before the old descriptor is closed: an earlier connection survives a bad path.
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
    return Fail(error, "sway's socket (SWAYSOCK) is not set or too long");
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (fd_ >= 0) close(fd_);
  path_ = socketPath;
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Fail(error, std::string("no socket for sway: ") + std::strerror(errno));
  const timeval timeout{kTimeoutSeconds, 0};
  // Set before connect, so that the send timeout bounds connecting as well.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // On failure fd_ stays set; the destructor or the next Open closes it.
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return Fail(error, "cannot reach sway at " + socketPath + ": " + std::strerror(errno));
  return true;
}

bool Connection::Send(IpcType type, const std::string& payload, std::string* error) {
  const std::string message = Message(type, payload);
  if (!SendAll(fd_, message.data(), message.size()))
    return Fail(error, std::string("sway did not take kestrel's request: ") + std::strerror(errno));
  return true;
}

bool Connection::Receive(std::uint32_t* type, std::string* payload, std::string* error) {
  return ReceiveMessage(fd_, nullptr, path_, type, payload, error);
}

bool Request(const std::string& socketPath, IpcType type, const std::string& payload, std::string* reply,
             std::string* error) {
  Connection c;
  // Each step runs only if the one before succeeded, so *error holds the words of the first
  // failure.
  return c.Open(socketPath, error) && c.Send(type, payload, error) &&
         ReceiveReply(c.Fd(), type, socketPath, reply, error);
}

std::string Message(IpcType type, const std::string& payload) {
  std::string message(kMagic, sizeof kMagic);
  // The length counts the payload alone: 3 bytes of payload announce 3 and make a message of 17.
  const std::uint32_t fields[] = {static_cast<std::uint32_t>(payload.size()), static_cast<std::uint32_t>(type)};
  message.append(reinterpret_cast<const char*>(fields), sizeof fields);
  return message + payload;
}

bool ReceiveReply(int fd, IpcType type, const std::string& socketPath, std::string* reply, std::string* error) {
  const auto wanted = static_cast<std::uint32_t>(type);
  std::uint32_t answerType = 0;
  return ReceiveMessage(fd, &wanted, socketPath, &answerType, reply, error);
}

std::string CommandRefusal(const std::string& reply, const std::string& command) {
  const QJsonArray results = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).array();
  // A reply that is no JSON list ends up here too.
  if (results.isEmpty()) return "sway gave no answer to \"" + command + "\"";
  const QJsonObject result = results.first().toObject();
  // A missing "success" reads as false, thus as a refusal. Only the first result is looked at.
  if (result.value(QStringLiteral("success")).toBool()) return {};
  return "sway refused it (" + result.value(QStringLiteral("error")).toString().toStdString() + ")";
}

bool Subscribed(const std::string& reply) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object().value(QStringLiteral("success")).toBool();
}

std::string ConfigText(const std::string& reply) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(reply))
      .object()
      .value(QStringLiteral("config"))
      .toString()
      .toStdString();
}

}  // namespace kestrel::sway
