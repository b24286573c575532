#include "platform/wayland/screencopy_protocol.h"

#include <wayland-client-protocol.h>  // wl_output_interface, wl_buffer_interface

namespace kestrel::wlr {
namespace {

// Argument interfaces, shared by the messages below through offsets into the array: null for the
// arguments that are not objects. Not const itself: wl_message takes a pointer to mutable entries.
const wl_interface* kTypes[] = {
    nullptr, nullptr, nullptr, nullptr,  // 0: four plain numbers
    &screencopy_frame_interface,         // 4: capture_output
    nullptr,
    &wl_output_interface,
    &screencopy_frame_interface,  // 7: capture_output_region
    nullptr,
    &wl_output_interface,
    nullptr, nullptr, nullptr, nullptr,
    &wl_buffer_interface,  // 14: copy, copy_with_damage
};

const wl_message kManagerRequests[] = {
    {"capture_output", "nio", kTypes + 4},
    {"capture_output_region", "nioiiii", kTypes + 7},
    {"destroy", "", kTypes + 0},
};

const wl_message kFrameRequests[] = {
    {"copy", "o", kTypes + 14},
    {"destroy", "", kTypes + 0},
    {"copy_with_damage", "2o", kTypes + 14},
};

const wl_message kFrameEvents[] = {
    {"buffer", "uuuu", kTypes + 0},
    {"flags", "u", kTypes + 0},
    {"ready", "uuu", kTypes + 0},
    {"failed", "", kTypes + 0},
    {"damage", "2uuuu", kTypes + 0},
    {"linux_dmabuf", "3uuu", kTypes + 0},
    {"buffer_done", "3", kTypes + 0},
};

}  // namespace

const wl_interface screencopy_manager_interface = {
    "zwlr_screencopy_manager_v1", kScreencopyVersion, 3, kManagerRequests, 0, nullptr,
};

const wl_interface screencopy_frame_interface = {
    "zwlr_screencopy_frame_v1", kScreencopyVersion, 3, kFrameRequests, 7, kFrameEvents,
};

}  // namespace kestrel::wlr
