/*
 * Asks the server over RandR for the primary monitor's name and rectangle. The constructor finds
 * the root window and settles which requests the server knows; Primary picks its path by that and
 * asks anew at each call, so a changed layout shows in the next answer. The monitor list is tried
 * first where there is one, and the outputs stand in when that request fails. PrimaryMonitorRect
 * makes the same choice on a reply that its caller has fetched, without a round trip.
 */
#include "platform/x11/x11_primary_monitor.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "platform/x11/xcb_reply.h"

namespace kestrel {
namespace {

std::string AtomName(xcb_connection_t* c, xcb_atom_t atom) {
  auto reply = OwnReply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply) return {};
  // The name in the reply has no terminating zero, so its length must be passed along.
  return std::string(xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// The monitor marked primary, else the one at (0,0), else the first; monitors without pixels left out.
const xcb_randr_monitor_info_t* ChosenMonitor(const xcb_randr_get_monitors_reply_t& reply) {
  std::vector<ScreenRect> rects;
  std::vector<const xcb_randr_monitor_info_t*> monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(&reply); it.rem; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& m = *it.data;
    if (m.width == 0 || m.height == 0) continue;
    if (m.primary) return &m;
    // Both lists grow in step, past the same skipped monitors, so an index into rects also finds
    // the monitor. The pointers lead into reply and hold only as long as it does.
    rects.push_back({m.x, m.y, m.width, m.height});
    monitors.push_back(&m);
  }
  const std::optional<ScreenRect> chosen = MonitorAtOriginOrFirst(rects);
  if (!chosen) return nullptr;
  // Matched by corner alone: of two mirrored monitors at (0,0), the one listed first is returned.
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (rects[i].x == chosen->x && rects[i].y == chosen->y) return monitors[i];
  return nullptr;
}

}  // namespace

X11PrimaryMonitor::X11PrimaryMonitor(xcb_connection_t* connection, int screenNumber) : conn_(connection) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Screen 1 takes one step. A number past the last screen ends with rem at 0, and root_ stays 0.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) root_ = it.data->root;
  // This reply belongs to the connection's own cache and must not be freed, hence no OwnReply.
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (!randr || !randr->present) return;
  auto v = OwnReply(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
  // 1.3 brought the primary output, 1.5 the monitors.
  if (v && v->major_version == 1 && v->minor_version >= 3) randrMinor_ = static_cast<int>(v->minor_version);
  // A later major version counts as 1.5, which sends Primary to the monitor list.
  if (v && v->major_version > 1) randrMinor_ = 5;
}

std::optional<Monitor> X11PrimaryMonitor::Primary() {
  if (randrMinor_ >= 5) return FromMonitors();
  if (randrMinor_ >= 3) return FromOutputs();
  return std::nullopt;
}

std::optional<Monitor> X11PrimaryMonitor::FromMonitors() {
  // The last argument asks for active monitors only.
  auto reply = OwnReply(xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), nullptr));
  if (!reply) return FromOutputs();
  const xcb_randr_monitor_info_t* chosen = ChosenMonitor(*reply);
  // An answered list without a usable monitor ends here; only a failed request goes on to the
  // outputs.
  if (!chosen) return std::nullopt;
  return Monitor{AtomName(conn_, chosen->name), {chosen->x, chosen->y, chosen->width, chosen->height}};
}

std::optional<ScreenRect> PrimaryMonitorRect(const xcb_randr_get_monitors_reply_t& reply) {
  const xcb_randr_monitor_info_t* chosen = ChosenMonitor(reply);
  if (!chosen) return std::nullopt;
  return ScreenRect{chosen->x, chosen->y, chosen->width, chosen->height};
}

std::optional<Monitor> X11PrimaryMonitor::FromOutputs() {
  xcb_connection_t* c = conn_;
  auto primary = OwnReply(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root_), nullptr));
  if (primary && primary->output != XCB_NONE) {
    auto output = OwnReply(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, primary->output, XCB_CURRENT_TIME), nullptr));
    // An output without a CRTC shows no picture and so has no rectangle; the search then goes on
    // below, as it does when a request fails.
    if (output && output->crtc != XCB_NONE) {
      auto crtc = OwnReply(xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, output->crtc, XCB_CURRENT_TIME), nullptr));
      if (crtc && crtc->width > 0 && crtc->height > 0) {
        const std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                               static_cast<std::size_t>(xcb_randr_get_output_info_name_length(output.get())));
        return Monitor{name, {crtc->x, crtc->y, crtc->width, crtc->height}};
      }
    }
  }
  // No primary output (bare Xorg sessions often set none): the monitor at (0,0), else the first one lit,
  // never every monitor at once.
  auto resources = OwnReply(
      xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root_), nullptr));
  if (!resources) return std::nullopt;
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
  std::vector<ScreenRect> lit;
  for (int i = 0; i < count; ++i) {
    auto crtc = OwnReply(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp), nullptr));
    if (crtc && crtc->mode != XCB_NONE && crtc->width > 0 && crtc->height > 0)
      lit.push_back({crtc->x, crtc->y, crtc->width, crtc->height});
  }
  // The name stays empty, since the rectangle comes from a CRTC and no output was asked for its
  // name.
  if (const auto monitor = MonitorAtOriginOrFirst(lit)) return Monitor{{}, *monitor};
  return std::nullopt;
}

}  // namespace kestrel
