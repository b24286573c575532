// sway's IPC socket ($SWAYSOCK): each message a header of the magic "i3-ipc", the payload's length and its
// type (32-bit, native byte order), then the payload; replies and events carry JSON, replies read here
// into what kestrel needs of them.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::sway {

enum class IpcType : std::uint32_t {
  kRunCommand = 0,  // answers a list of {success, error}, one for each command
  kSubscribe = 2,   // a list of event names; answers {success}, then the connection carries those events
  kGetTree = 4,     // answers the tree of outputs, workspaces and windows
  kGetVersion = 7,
  kGetConfig = 9,   // answers {"config": the text of the configuration sway last loaded}
};

// Events have the top bit of their type set; the rest says which.
constexpr std::uint32_t kEventBit = 0x80000000u;
enum class EventType : std::uint32_t {
  kWorkspace = kEventBit | 0,  // also {"change": "reload"} after the configuration was loaded again
  kMode = kEventBit | 2,       // {"change": the mode now active}
  kBinding = kEventBit | 5,    // {"change": "run", "binding": {"command", "event_state_mask", "symbol", ...}}
};

// The socket sway's own programs are told of; empty outside sway.
std::string SocketPath();

// One connection to sway. Every call waits at most 2 s for sway: a compositor that hangs must not hang
// kestrel.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False, with *error in words for the user, when sway cannot be reached.
  bool Open(const std::string& socketPath, std::string* error);
  bool Send(IpcType type, const std::string& payload, std::string* error);
  // The next message of any type (an event, on a subscription): its type and payload, bounded as a reply.
  bool Receive(std::uint32_t* type, std::string* payload, std::string* error);
  int Fd() const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Sends one message on a connection of its own and returns the reply's payload in *reply. False, with
// *error in words for the user, when sway cannot be reached or does not answer.
bool Request(const std::string& socketPath, IpcType type, const std::string& payload, std::string* reply,
             std::string* error);

// One message as it goes on the socket: the header, then the payload.
std::string Message(IpcType type, const std::string& payload);

// Reads one reply of this type from a connected socket (named socketPath in the words of *error) into
// *reply. False when the socket ends first, the header is not sway's or not of this type, or the payload
// would be longer than any answer of sway's (kMaxReply).
constexpr std::uint32_t kMaxReply = 64u << 20;
bool ReceiveReply(int fd, IpcType type, const std::string& socketPath, std::string* reply, std::string* error);

// RUN_COMMAND's reply for command: empty when sway ran it, else why not in words for the user.
std::string CommandRefusal(const std::string& reply, const std::string& command);

// SUBSCRIBE's reply: whether sway will send the events.
bool Subscribed(const std::string& reply);

// GET_CONFIG's reply: the text of the configuration; empty when the reply holds none.
std::string ConfigText(const std::string& reply);

}  // namespace kestrel::sway
