// The frame a window manager draws around a top-level window. Qt learns it only once the window has been
// shown and framed, too late to place a window by its outer size at its first opening; the window
// manager tells it before that when asked (_NET_REQUEST_FRAME_EXTENTS).
#pragma once

#include <QMargins>
#include <optional>

class QWidget;

namespace kestrel {

// The borders that the running window manager puts (or would put) around the top-level window, asked
// for when it has not set them yet; the native window is created for that. Nothing when Qt is not on X,
// when no window manager runs or it does not answer such requests, or when the answer does not come
// within a second.
std::optional<QMargins> WindowManagerFrame(QWidget* window);

}  // namespace kestrel
