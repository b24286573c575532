// The portal's words for a trigger as kestrel reads them: the XDG form ("CTRL+ALT+less"), KDE's
// ("Ctrl+Alt+<"), GNOME's ("Press <Control><Alt>less"); the input is the trigger_description.
// Checked: a key read is one a field can hold and reads back the same from both forms kestrel writes;
// words not read leave no modifiers behind; GNOME's words before an accelerator change nothing.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/core/virtual_keys.h"
#include "platform/keysyms/key_triggers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrel::fuzz::Fail;
  // A D-Bus string ends at its first NUL.
  const std::string text(reinterpret_cast<const char*>(data), std::find(data, data + size, 0) - data);
  const kestrel::ParsedTrigger parsed = kestrel::ParseTrigger(text);

  if (text.size() >= 2 && text[0] == '<' && std::isalpha(static_cast<unsigned char>(text[1])) &&
      text.find('>') != std::string::npos) {
    const kestrel::ParsedTrigger described = kestrel::ParseTrigger("Press " + text);
    if (described.known != parsed.known || described.key != parsed.key)
      Fail("\"Press \" changed the accelerator", text);
  }

  if (!parsed.known) {
    if (parsed.key != kestrel::HotKey{}) Fail("a trigger not read left a key behind", text);
    return 0;
  }
  if (parsed.key.modifiers & ~7u) Fail("modifier bits beyond Ctrl, Alt and Shift", text);
  if (parsed.key.virtualKey == 0 || parsed.key.virtualKey > 255 || kestrel::KeysymForVirtualKey(parsed.key.virtualKey) == 0)
    Fail("a key no field holds", text);
  for (const std::string& written : {kestrel::XdgTrigger(parsed.key), kestrel::SwayKeys(parsed.key)}) {
    const kestrel::ParsedTrigger again = kestrel::ParseTrigger(written);
    if (!again.known || again.key != parsed.key)
      Fail("written back, the trigger reads otherwise", written);
  }
  return 0;
}
