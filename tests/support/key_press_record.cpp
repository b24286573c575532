#include "tests/support/key_press_record.h"

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kestrel::test {
namespace {

// The RECORD extension's requests, written here as its protocol gives them (libxcb's binding of it is
// not among the build's packages).
xcb_extension_t recordExtension = {"RECORD", 0};

constexpr std::uint8_t kCreateContext = 1, kEnableContext = 5, kDisableContext = 6, kFreeContext = 7;
constexpr std::uint32_t kAllClients = 3;  // RECORD's client set "every client, now and later"
// The categories of EnableContext's replies.
constexpr std::uint8_t kFromServer = 0, kEndOfData = 5;

template <std::size_t N>
unsigned int Send(xcb_connection_t* c, std::uint8_t opcode, std::uint8_t (&body)[N], bool reply) {
  // xcb fills in the header's opcodes and length, and may use the two iovecs before the request's.
  iovec parts[3];
  parts[2].iov_base = body;
  parts[2].iov_len = N;
  const xcb_protocol_request_t request{1, &recordExtension, opcode, static_cast<std::uint8_t>(reply ? 0 : 1)};
  return xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request);
}

void Put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }  // the connection's order

// A request that only names the context (EnableContext, DisableContext, FreeContext).
unsigned int SendOnContext(xcb_connection_t* c, std::uint8_t opcode, std::uint32_t context, bool reply) {
  std::uint8_t body[8] = {};
  Put32(body + 4, context);
  return Send(c, opcode, body, reply);
}

xcb_connection_t* Connect(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    throw std::runtime_error("cannot connect to " + display);
  }
  const xcb_query_extension_reply_t* record = xcb_get_extension_data(c, &recordExtension);
  if (!record || !record->present) {
    xcb_disconnect(c);
    throw std::runtime_error(display + " has no RECORD extension");
  }
  return c;
}

}  // namespace

KeyPressRecord::KeyPressRecord(const std::string& display) {
  control_ = Connect(display);
  data_ = Connect(display);
  context_ = xcb_generate_id(control_);
  // CreateContext: no extra headers, every client, one range: the device events KeyPress to KeyRelease.
  std::uint8_t create[20 + 4 + 24] = {};
  Put32(create + 4, context_);
  Put32(create + 12, 1);  // clients
  Put32(create + 16, 1);  // ranges
  Put32(create + 20, kAllClients);
  std::uint8_t* range = create + 24;
  range[18] = XCB_KEY_PRESS;  // device-events first, after requests, replies and delivered events
  range[19] = XCB_KEY_RELEASE;
  if (xcb_generic_error_t* error = xcb_request_check(control_, {Send(control_, kCreateContext, create, false)})) {
    const int code = error->error_code;
    std::free(error);
    xcb_disconnect(control_);
    xcb_disconnect(data_);
    throw std::runtime_error("RECORD refused a context: error " + std::to_string(code));
  }
  const unsigned int sequence = SendOnContext(data_, kEnableContext, context_, true);
  xcb_flush(data_);
  receiver_ = std::thread([this, sequence] { Receive(sequence); });
  // The recording runs once the server has sent its first reply (StartOfData): wait for it, so no press
  // made after the constructor escapes it.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return started_ || stopped_; });
}

void KeyPressRecord::Receive(unsigned int sequence) {
  for (;;) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = static_cast<std::uint8_t*>(xcb_wait_for_reply(data_, sequence, &error));
    std::free(error);
    if (!reply) break;
    const std::uint8_t category = reply[1];
    std::uint32_t words = 0;
    std::memcpy(&words, reply + 4, 4);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = true;
      if (category == kFromServer) {
        // Whole 32-byte events after the reply's own 32 bytes, as the server sends a KeyPress.
        const std::uint8_t* data = reply + 32;
        for (std::uint32_t i = 0; i + 8 <= words; i += 8, data += 32) {
          xcb_key_press_event_t event;
          std::memcpy(&event, data, sizeof event);
          if ((event.response_type & 0x7f) == XCB_KEY_PRESS) presses_.push_back({event.detail, event.state});
        }
      }
    }
    changed_.notify_all();
    std::free(reply);
    if (category == kEndOfData) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

void KeyPressRecord::Stop() {
  if (!receiver_.joinable()) return;
  // The server answers DisableContext after what it recorded before, ending with EndOfData.
  std::free(xcb_request_check(control_, {SendOnContext(control_, kDisableContext, context_, false)}));
  receiver_.join();
  std::free(xcb_request_check(control_, {SendOnContext(control_, kFreeContext, context_, false)}));
}

KeyPressRecord::~KeyPressRecord() {
  Stop();
  xcb_disconnect(data_);
  xcb_disconnect(control_);
}

std::size_t KeyPressRecord::Presses(xcb_keycode_t keycode, std::uint16_t modifiers) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(presses_.begin(), presses_.end(), [&](const Press& p) {
    return p.keycode == keycode && (p.state & 0xff) == modifiers;
  }));
}

}  // namespace kestrel::test
