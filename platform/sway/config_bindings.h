// What the user's sway configuration binds: the key bindings of its default mode, read from the text sway
// loaded (its IPC's GET_CONFIG) as sway reads it: variables ("set $mod Mod4"), flags ("--release"),
// bindsym blocks ("bindsym { ... }"), other modes and blocks left out, included files followed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/hot_key.h"

namespace kestrel::sway {

// The files an include line names (a path or a glob, variables already replaced); none when it names
// none. As sway does, a file is read once however often it is included: the path tells.
struct IncludedFile {
  std::string path;
  std::string text;
};
using IncludeReader = std::function<std::vector<IncludedFile>(const std::string& pattern)>;

// Reads included files from disk: ~ and globs expanded as sway does.
std::vector<IncludedFile> ReadIncludedFiles(const std::string& pattern);

// The configuration's own line that binds a hot key in the default mode ("bindsym
// $mod+less exec foo", as written); empty when it binds nothing there. Modifiers and key names are
// compared as sway compares them: in any order and case, Ctrl or Control, Alt or Mod1, a keysym by name.
std::string BindingHolding(const std::string& configText, const HotKey& key,
                           const IncludeReader& readInclude = ReadIncludedFiles);

// Whether sway's words for keys ("Control+Mod1+less", "Ctrl+Alt+less") name a hot key, compared as
// BindingHolding compares them.
bool NamesKeys(const std::string& keys, const HotKey& key);

}  // namespace kestrel::sway
