// KeyPressRecord: the key presses the X server takes from its input devices, auto-repeated ones included,
// as its RECORD extension reports them on connections of the test's own. A count of what a client
// holding the key should have been told, independent of that client.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

class KeyPressRecord {
 public:
  // Records from now on; throws std::runtime_error when the server cannot (no RECORD extension).
  explicit KeyPressRecord(const std::string& display);
  // Stops, if Stop did not.
  ~KeyPressRecord();
  KeyPressRecord(const KeyPressRecord&) = delete;
  KeyPressRecord& operator=(const KeyPressRecord&) = delete;

  // Ends the recording once the server has reported every press it took before this call.
  void Stop();
  // The presses of keycode recorded so far while exactly modifiers were held (xcb_mod_mask_t bits; the
  // pointer's buttons aside).
  std::size_t Presses(xcb_keycode_t keycode, std::uint16_t modifiers) const;

 private:
  void Receive(unsigned int sequence);

  xcb_connection_t* control_ = nullptr;  // makes, ends and frees the recording
  xcb_connection_t* data_ = nullptr;     // blocked in the recording, which the server answers on it
  std::uint32_t context_ = 0;
  std::thread receiver_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  struct Press {
    xcb_keycode_t keycode;
    std::uint16_t state;
  };
  std::vector<Press> presses_;
  bool started_ = false, stopped_ = false;
};

}  // namespace kestrel::test
