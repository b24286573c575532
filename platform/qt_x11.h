// Qt's own connection to the X server, which the hot keys, the hot-key fields and the capture share.
#pragma once

struct xcb_connection_t;

namespace kestrel {

struct QtX11Display {
  xcb_connection_t* connection = nullptr;  // null when Qt runs on another platform (offscreen tests)
  int screenNumber = 0;                    // the screen that DISPLAY names, which Qt opened
};

QtX11Display QtX11();

}  // namespace kestrel
