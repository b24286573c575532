#include "platform/sway/sway_ipc.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrel::sway {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 2 * sizeof(std::uint32_t);
// sway answers at once; a compositor that hangs must not hang the switch.
constexpr int kTimeoutSeconds = 2;

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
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
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::string SocketPath() {
  const char* path = std::getenv("SWAYSOCK");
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
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
    return Fail(error, "sway's socket (SWAYSOCK) is not set or too long");
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (fd_ >= 0) close(fd_);
  path_ = socketPath;
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Fail(error, std::string("no socket for sway: ") + std::strerror(errno));
  const timeval timeout{kTimeoutSeconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return Fail(error, "cannot reach sway at " + socketPath + ": " + std::strerror(errno));
  return true;
}

bool Connection::Send(std::uint32_t type, const std::string& payload, std::string* error) {
  char header[kHeaderSize];
  std::memcpy(header, kMagic, sizeof kMagic);
  const std::uint32_t length = static_cast<std::uint32_t>(payload.size());
  std::memcpy(header + sizeof kMagic, &length, sizeof length);
  std::memcpy(header + sizeof kMagic + sizeof length, &type, sizeof type);
  if (!SendAll(fd_, header, sizeof header) || !SendAll(fd_, payload.data(), payload.size()))
    return Fail(error, std::string("sway did not take kestrel's request: ") + std::strerror(errno));
  return true;
}

bool Connection::Receive(std::uint32_t* type, std::string* payload, std::string* error) {
  char header[kHeaderSize];
  if (!ReceiveAll(fd_, header, sizeof header)) return Fail(error, "sway did not answer");
  std::uint32_t length = 0;
  std::memcpy(&length, header + sizeof kMagic, sizeof length);
  std::memcpy(type, header + sizeof kMagic + sizeof length, sizeof *type);
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0)
    return Fail(error, "the program at " + path_ + " does not answer as sway does");
  std::string body(length, '\0');
  if (!ReceiveAll(fd_, body.data(), body.size())) return Fail(error, "sway's answer was cut short");
  *payload = std::move(body);
  return true;
}

bool Request(const std::string& socketPath, IpcType type, const std::string& payload, std::string* reply,
             std::string* error) {
  Connection c;
  const auto code = static_cast<std::uint32_t>(type);
  std::uint32_t answerType = 0;
  std::string body;
  if (!c.Open(socketPath, error) || !c.Send(code, payload, error) || !c.Receive(&answerType, &body, error))
    return false;
  if (answerType != code) return Fail(error, "the program at " + socketPath + " does not answer as sway does");
  if (reply) *reply = std::move(body);
  return true;
}

}  // namespace kestrel::sway
