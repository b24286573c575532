// A connection of kestrel's own to the X server that Qt's reaches, so that what waits on the server (a
// screen copy's reply, a hot key's press) comes straight to the thread that wants it, not through the
// event reader thread of the toolkit that shares Qt's.
#pragma once

struct xcb_connection_t;

namespace kestrel {

// Opened by DISPLAY and kept only when its socket leads to the same server as connection; null when it
// cannot be (the caller then shares connection). The caller disconnects it.
xcb_connection_t* OwnConnectionBeside(xcb_connection_t* connection);

}  // namespace kestrel
