// Qt's own connection to the X server, which the hot keys, the hot-key fields and the capture share.
#pragma once

#include <string>

struct xcb_connection_t;

namespace kestrel {

struct QtX11Display {
  xcb_connection_t* connection = nullptr;  // null when Qt runs on another platform (offscreen tests)
  int screenNumber = 0;                    // the screen that DISPLAY names, which Qt opened
};

QtX11Display QtX11();

// Why Qt could not start on X, or an empty string when it can: with the xcb platform (the default)
// DISPLAY must be set, the server must answer, and its screen must have more than 8 bits a pixel. Qt
// itself would abort or crash instead of saying so.
std::string DisplayProblem();

// Whether an X tray (the owner of the system tray selection of Qt's screen) takes icons now.
bool XTrayThere();

}  // namespace kestrel
