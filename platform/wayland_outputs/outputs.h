// The compositor's outputs and where each sits in the layout (xdg-output's logical position and size),
// kept up to date from the registry's events. The screen-copy capture and the output layout both keep
// one; neither needs the other's protocols for it.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/screen_capture.h"

struct zxdg_output_v1;
struct zxdg_output_manager_v1;

namespace kestrel::wl {

struct Output {
  std::uint32_t name = 0;  // the global's
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  bool placed = false;  // the logical position and size are known
  int x = 0, y = 0, width = 0, height = 0;
  int modeWidth = 0, modeHeight = 0;  // the current mode's pixels, before the transform
  std::uint32_t transform = 0;        // wl_output.transform: how the output is turned or mirrored
  std::string label;  // "HEADLESS-1", for messages

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();
  // The logical rectangle; the mode's size at (0,0) when the compositor has no xdg-output.
  ScreenRect Rect() const;
};

class Outputs {
 public:
  Outputs() = default;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs() { Clear(); }

  // Binds wl_output and zxdg_output_manager_v1 globals; false for any other interface.
  bool AddGlobal(wl_registry* registry, std::uint32_t name, const std::string& interface, std::uint32_t version);
  // Forgets a global that went away; false when it was none of ours.
  bool RemoveGlobal(std::uint32_t name);
  // Handles every change of the outputs the compositor has sent so far. An output announced meanwhile tells
  // its place only in answer to our binding it: one more round trip for those.
  void Refresh(wl_display* display);
  // Wayland has no primary output: the one at (0,0), else the first the compositor announced.
  Output* Primary();
  // In the order the compositor announced them.
  const std::vector<std::unique_ptr<Output>>& List() const { return outputs_; }
  // Releases every proxy: before the connection closes.
  void Clear();

 private:
  void WatchLayout(Output& o);

  zxdg_output_manager_v1* xdgManager_ = nullptr;
  std::uint32_t xdgManagerName_ = 0;
  std::vector<std::unique_ptr<Output>> outputs_;
  unsigned bound_ = 0;  // outputs bound so far
};

}  // namespace kestrel::wl
