/*
 * Looks a wl_shm format code up in one table, which serves both the conversion into a PixelFormat
 * and the name used in messages. A code outside the table gives no pixel format but still a
 * printable name.
 */
#include "platform/wayland/shm_formats.h"

#include <wayland-client-protocol.h>

#include <cstdio>

namespace kestrel::wlr {
namespace {

// depth counts the colour bits alone, 24 or 30, so the X and A variants of a layout have equal
// depth and masks.
struct KnownFormat {
  std::uint32_t shm;
  const char* name;
  int depth;
  std::uint32_t red, green, blue;
};

// Channels from the most significant bit down, as the format's name lists them.
constexpr KnownFormat kFormats[] = {
    {WL_SHM_FORMAT_XRGB8888, "XRGB8888", 24, 0x00FF0000u, 0x0000FF00u, 0x000000FFu},
    {WL_SHM_FORMAT_ARGB8888, "ARGB8888", 24, 0x00FF0000u, 0x0000FF00u, 0x000000FFu},
    {WL_SHM_FORMAT_XBGR8888, "XBGR8888", 24, 0x000000FFu, 0x0000FF00u, 0x00FF0000u},
    {WL_SHM_FORMAT_ABGR8888, "ABGR8888", 24, 0x000000FFu, 0x0000FF00u, 0x00FF0000u},
    {WL_SHM_FORMAT_RGBX8888, "RGBX8888", 24, 0xFF000000u, 0x00FF0000u, 0x0000FF00u},
    {WL_SHM_FORMAT_RGBA8888, "RGBA8888", 24, 0xFF000000u, 0x00FF0000u, 0x0000FF00u},
    {WL_SHM_FORMAT_BGRX8888, "BGRX8888", 24, 0x0000FF00u, 0x00FF0000u, 0xFF000000u},
    {WL_SHM_FORMAT_BGRA8888, "BGRA8888", 24, 0x0000FF00u, 0x00FF0000u, 0xFF000000u},
    {WL_SHM_FORMAT_XRGB2101010, "XRGB2101010", 30, 0x3FF00000u, 0x000FFC00u, 0x000003FFu},
    {WL_SHM_FORMAT_ARGB2101010, "ARGB2101010", 30, 0x3FF00000u, 0x000FFC00u, 0x000003FFu},
    {WL_SHM_FORMAT_XBGR2101010, "XBGR2101010", 30, 0x000003FFu, 0x000FFC00u, 0x3FF00000u},
    {WL_SHM_FORMAT_ABGR2101010, "ABGR2101010", 30, 0x000003FFu, 0x000FFC00u, 0x3FF00000u},
};

}  // namespace

std::optional<PixelFormat> PixelFormatOfShm(std::uint32_t shmFormat) {
  for (const KnownFormat& k : kFormats) {
    if (k.shm != shmFormat) continue;
    return PixelFormat{32, k.depth, k.red, k.green, k.blue, {}};
  }
  return std::nullopt;
}

std::string ShmFormatName(std::uint32_t shmFormat) {
  for (const KnownFormat& k : kFormats)
    if (k.shm == shmFormat) return k.name;
  // Apart from the first two, wl_shm codes are the DRM four-character codes.
  std::string code;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first character: 0x3231564E yields 0x4E, 0x56, 0x31, 0x32, which
    // reads "NV12".
    const char c = static_cast<char>((shmFormat >> (8 * i)) & 0xFFu);
    // One unprintable byte turns the whole code into a number, dropping the characters gathered so
    // far: 2 becomes "0x00000002".
    if (c < 0x20 || c > 0x7E) {
      char number[16];
      std::snprintf(number, sizeof number, "0x%08x", shmFormat);
      return number;
    }
    code += c;
  }
  return code;
}

}  // namespace kestrel::wlr
