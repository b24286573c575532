// sway's configuration as kestrel reads it for a key: the first byte picks the modifiers, the second the
// key, the rest is the configuration sway loaded, then the files it may include, each after a line
// "#=> PATH" (a comment to sway). Includes are answered from those files, matched as globs.
// Checked: the line named as holding the key is the user's own text, and a configuration read through
// an include holds what it holds read directly.
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_keys.h"
#include "platform/sway/config_bindings.h"

namespace {

using kestrel::fuzz::Fail;
using Files = std::vector<std::pair<std::string, std::string>>;

// The main text and the files that follow it.
std::string Split(const std::string& text, Files* files) {
  std::string main;
  std::string* into = &main;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (line.rfind("#=> ", 0) == 0) {
      std::string path = line.substr(4);
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      files->emplace_back(path, "");
      into = &files->back().second;
    } else {
      *into += line;
    }
    at = end;
  }
  return main;
}

std::string WithoutSpace(const std::string& s) {
  std::string out;
  for (const char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// The text as the reader sees it: a backslash before a line's end joins the lines.
std::string Joined(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrel::fuzz::Input in(data, size);
  const unsigned modifiers = in.Byte() & 7u;
  const unsigned key = kestrel::fuzz::FieldKey(in.Byte());
  const std::size_t skip = std::min<std::size_t>(size, 2);
  const std::string text(reinterpret_cast<const char*>(data) + skip, size - skip);

  Files files;
  const std::string config = Split(text, &files);
  int reads = 0;
  const auto reader = [&files, &reads](const std::string& pattern) {
    ++reads;
    std::vector<kestrel::sway::IncludedFile> found;
    for (const auto& [path, content] : files)
      if (fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0) found.push_back({path, content});
    return found;
  };

  const std::string held = kestrel::sway::BindingHolding(config, {modifiers, key}, reader);
  if (held.find('\n') != std::string::npos) Fail("the holding line spans lines", held);
  if (!held.empty()) {
    const std::string own = WithoutSpace(held);
    bool found = WithoutSpace(Joined(config)).find(own) != std::string::npos;
    for (const auto& file : files) found = found || WithoutSpace(Joined(file.second)).find(own) != std::string::npos;
    if (!found) Fail("the holding line is no line of the configuration", held);
  }

  // Read once more as the only file of a configuration that includes it. Includes nested as deep as the
  // reader follows them would be cut one level sooner.
  if (reads < 4) {
    const int direct = reads;
    files.emplace_back("/fuzz/top.conf", config);
    const std::string throughInclude =
        kestrel::sway::BindingHolding("include /fuzz/top.conf\n", {modifiers, key}, reader);
    if (reads - direct == direct + 1 && throughInclude != held) Fail("an include reads otherwise", throughInclude);
  }
  return 0;
}
