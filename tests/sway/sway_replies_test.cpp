// sway's IPC replies as kestrel reads them, without sway: the framing from a socket whose far end writes
// the bytes and closes, and the JSON of each reply kestrel reads. Keys bound through the real sway are
// tested end to end (tests/e2e/wayland_e2e_test.cpp).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/sway/sway_ipc.h"
#include "platform/sway/sway_windows.h"

namespace kestrel::sway {
namespace {

std::string Header(const char* magic, std::uint32_t length, std::uint32_t type) {
  std::string h(magic, 6);
  h.append(reinterpret_cast<const char*>(&length), 4);
  h.append(reinterpret_cast<const char*>(&type), 4);
  return h;
}

struct Received {
  bool taken;
  std::string reply, error;
};

Received Receive(const std::string& bytes, IpcType type) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  EXPECT_EQ(write(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[0]);
  Received r;
  r.taken = ReceiveReply(fds[1], type, "/run/user/1000/sway-ipc.sock", &r.reply, &r.error);
  close(fds[1]);
  return r;
}

TEST(SwayReplies, FramingTakesOnlyWholeRepliesOfTheAskedType) {
  const std::string body = "{\"config\":\"bindsym Ctrl+Alt+less exec foo\"}";
  const struct {
    const char* label;
    std::string bytes;
    bool taken;
    const char* error;  // a part of the words when refused
  } cases[] = {
      {"whole", Header("i3-ipc", body.size(), 9) + body, true, ""},
      {"as kestrel frames it", Message(IpcType::kGetConfig, body), true, ""},
      {"empty payload", Header("i3-ipc", 0, 9), true, ""},
      {"header cut short", Header("i3-ipc", 4, 9).substr(0, 9), false, "did not answer"},
      {"payload cut short", Header("i3-ipc", body.size() + 1, 9) + body, false, "cut short"},
      {"another program", Header("i3-ipx", body.size(), 9) + body, false, "does not answer as sway does"},
      {"another request's reply", Header("i3-ipc", body.size(), 4) + body, false, "does not answer as sway does"},
      // A length no answer of sway's has: refused at once, nothing allocated for it.
      {"4 GiB announced", Header("i3-ipc", 0xFFFFFFFFu, 9) + body, false, "more than sway ever sends"},
  };
  for (const auto& c : cases) {
    const Received r = Receive(c.bytes, IpcType::kGetConfig);
    EXPECT_EQ(r.taken, c.taken) << c.label;
    if (c.taken) EXPECT_EQ(r.reply, c.bytes.substr(14)) << c.label;
    else EXPECT_NE(r.error.find(c.error), std::string::npos) << c.label << ": " << r.error;
  }
}

TEST(SwayReplies, CommandOutcomeAndConfiguration) {
  const struct {
    const char* reply;
    const char* refusal;
  } commands[] = {
      {"[{\"success\":true}]", ""},
      {"[{\"success\":true},{\"success\":false,\"error\":\"later\"}]", ""},  // the first command is kestrel's
      {"[{\"success\":false,\"parse_error\":true,\"error\":\"Unknown/invalid command 'bindsym'\"}]",
       "sway refused it (Unknown/invalid command 'bindsym')"},
      {"[]", "sway gave no answer to \"bindsym Ctrl+Alt+less exec x\""},
      {"{\"success\":true}", "sway gave no answer to \"bindsym Ctrl+Alt+less exec x\""},
      {"not json", "sway gave no answer to \"bindsym Ctrl+Alt+less exec x\""},
      {"[\"success\"]", "sway refused it ()"},
  };
  for (const auto& c : commands) EXPECT_EQ(CommandRefusal(c.reply, "bindsym Ctrl+Alt+less exec x"), c.refusal) << c.reply;

  EXPECT_EQ(ConfigText("{\"config\":\"set $mod Mod4\\nbindsym $mod+q kill\\n\"}"), "set $mod Mod4\nbindsym $mod+q kill\n");
  EXPECT_EQ(ConfigText("{\"config\":42}"), "");
  EXPECT_EQ(ConfigText("[\"config\"]"), "");
}

// A tree as GET_TREE answers: this program's window floating on a workspace of an output.
std::string Tree(long long pid, const char* name, int rectX, int rectY, int decoHeight) {
  return "{\"id\":1,\"type\":\"root\",\"nodes\":[{\"id\":3,\"type\":\"output\",\"nodes\":[{\"id\":4,\"type\":"
         "\"workspace\",\"nodes\":[{\"id\":6,\"pid\":" + std::to_string(pid) + ",\"name\":\"other\"}],"
         "\"floating_nodes\":[{\"id\":7,\"pid\":" + std::to_string(pid) + ",\"name\":\"" + name +
         "\",\"window_rect\":{\"x\":" + std::to_string(rectX) + ",\"y\":" + std::to_string(rectY) +
         "},\"deco_rect\":{\"height\":" + std::to_string(decoHeight) + "}}]}]}]}";
}

TEST(SwayReplies, MoveCommandFromTheTree) {
  const struct {
    const char* label;
    std::string tree;
    int x, y;
    const char* command;
  } cases[] = {
      {"found floating", Tree(4242, "kestrel", 2, 3, 24), 100, 200, "[con_id=7] move absolute position 98 173"},
      {"another process's", Tree(17, "kestrel", 2, 3, 24), 100, 200, ""},
      {"another title", Tree(4242, "kestrel - About", 2, 3, 24), 100, 200, ""},
      {"not a tree", "[1,2]", 100, 200, ""},
      {"at the far edge", Tree(4242, "kestrel", -1, 0, 0), INT_MAX - 1, 0,
       "[con_id=7] move absolute position 2147483647 0"},
      // Numbers that would leave an int: no command rather than a wrapped one.
      {"beyond an int", Tree(4242, "kestrel", INT_MIN, 0, 0), 0, 0, ""},
      {"beyond an int upwards", Tree(4242, "kestrel", 0, INT_MAX, INT_MAX), 0, -2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MoveCommand(c.tree, 4242, "kestrel", c.x, c.y), c.command) << c.label;
}

}  // namespace
}  // namespace kestrel::sway
