// One request and its reply on sway's IPC socket ($SWAYSOCK): a header of the magic "i3-ipc", the
// payload's length and its type (32-bit, native byte order), then the payload; replies carry JSON.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::sway {

enum class IpcType : std::uint32_t {
  kRunCommand = 0,  // answers a list of {success, error}, one for each command
  kGetTree = 4,     // answers the tree of outputs, workspaces and windows
  kGetVersion = 7,
  kGetConfig = 9,   // answers {"config": the text of the configuration sway last loaded}
};

// The socket sway's own programs are told of; empty outside sway.
std::string SocketPath();

// Sends one message on a connection of its own and returns the reply's payload in *reply. False, with
// *error in words for the user, when sway cannot be reached or does not answer within 2 s.
bool Request(const std::string& socketPath, IpcType type, const std::string& payload, std::string* reply,
             std::string* error);

}  // namespace kestrel::sway
