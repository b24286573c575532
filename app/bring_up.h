// Bringing the main window up where the user asked for it from outside it: a second start of kestrel,
// the tray icon.
#pragma once

namespace kestrel {

class TForm1;

// Shows the window where it was hidden (or from its minimised state) and raises it; a shown window is
// raised.
void BringUp(TForm1& form);

}  // namespace kestrel
