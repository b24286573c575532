#include "platform/sway/config_bindings.h"

#include <glob.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/core/hot_key.h"
#include "platform/keysyms/key_triggers.h"

namespace kestrel::sway {
namespace {

// sway's modifier names (xkb's and its own), as bits of one mask.
enum : unsigned { kShift = 1, kLock = 2, kCtrl = 4, kMod1 = 8, kMod2 = 16, kMod3 = 32, kMod4 = 64, kMod5 = 128 };

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

unsigned ModifierNamed(const std::string& name) {
  static const std::map<std::string, unsigned> names = {
      {"shift", kShift}, {"lock", kLock}, {"caps", kLock}, {"control", kCtrl}, {"ctrl", kCtrl},
      {"mod1", kMod1},   {"alt", kMod1},  {"mod2", kMod2}, {"mod3", kMod3},    {"mod4", kMod4},
      {"super", kMod4},  {"mod5", kMod5}};
  const auto it = names.find(Lower(name));
  return it == names.end() ? 0 : it->second;
}

xkb_keysym_t Keysym(const std::string& name) {
  // A binding of "Q" and one of "q" hold the same key.
  return xkb_keysym_to_lower(KeysymFromName(name));
}

struct Combo {
  unsigned modifiers = 0;
  xkb_keysym_t key = XKB_KEY_NoSymbol;
  bool operator==(const Combo& o) const { return modifiers == o.modifiers && key == o.key; }
};

// "Mod4+Shift+q" as a combination; no key when a part is neither a modifier nor a keysym.
Combo Parse(const std::string& text) {
  Combo combo;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, '+')) {
    if (const unsigned bit = ModifierNamed(part)) {
      combo.modifiers |= bit;
    } else {
      if (combo.key != XKB_KEY_NoSymbol) return {};
      combo.key = Keysym(part);
    }
  }
  return combo;
}

// Words of a line; quotes group words and are kept out.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  bool inWord = false;
  for (char c : line) {
    if (quote) {
      if (c == quote) quote = 0; else word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string Trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

class Reader {
 public:
  Reader(Combo wanted, const IncludeReader& readInclude) : wanted_(wanted), readInclude_(readInclude) {}

  // The holding line in text, or empty.
  std::string Read(const std::string& text, int depth = 0) {
    std::stringstream lines(text);
    std::string raw, line;
    while (std::getline(lines, raw)) {
      // A backslash at the end joins the next line.
      if (!raw.empty() && raw.back() == '\\') {
        line += raw.substr(0, raw.size() - 1);
        continue;
      }
      line = Trim(line + raw);
      const std::string held = Line(line, depth);
      line.clear();
      if (!held.empty()) return held;
    }
    return {};
  }

 private:
  std::string Line(const std::string& line, int depth) {
    if (line.empty() || line[0] == '#') return {};
    // A variable's own name is not replaced; its value is, by the variables set before it.
    if (const std::vector<std::string> raw = Words(line);
        raw.size() >= 3 && raw[0] == "set" && raw[1].size() > 1 && raw[1][0] == '$') {
      const std::vector<std::string> value = Words(Replaced(line.substr(line.find(raw[1]) + raw[1].size())));
      std::string text;
      for (const std::string& w : value) text += (text.empty() ? "" : " ") + w;
      variables_[raw[1]] = text;
      return {};
    }
    std::vector<std::string> words = Words(Replaced(line));
    if (words.empty()) return {};
    if (words[0] == "}") {
      if (!blocks_.empty()) blocks_.pop_back();
      return {};
    }
    const bool opens = words.back() == "{";
    if (opens) words.pop_back();
    // Inside a bindsym block, each line is a key and its command.
    if (!blocks_.empty() && blocks_.back() == Block::kBindings) return Holds(words, 0) ? line : std::string();
    if (!blocks_.empty() && blocks_.back() != Block::kDefaultMode) {
      if (opens) blocks_.push_back(Block::kOther);
      return {};
    }
    if (opens) {
      const bool defaultMode = words[0] == "mode" && words.size() >= 2 && words.back() == "default";
      blocks_.push_back(words[0] == "bindsym" ? Block::kBindings : defaultMode ? Block::kDefaultMode : Block::kOther);
      return {};
    }
    if (words[0] == "bindsym" && Holds(words, 1)) {
      return line;
    } else if (words[0] == "include" && words.size() >= 2 && depth < 8) {
      for (const IncludedFile& file : readInclude_(words[1])) {
        if (!read_.insert(file.path).second) continue;
        if (std::string held = Read(file.text, depth + 1); !held.empty()) return held;
      }
    }
    return {};
  }

  // Whether the first word from `from` that is not a flag names the wanted combination.
  bool Holds(const std::vector<std::string>& words, std::size_t from) const {
    for (std::size_t i = from; i < words.size(); ++i)
      if (words[i].rfind("--", 0) != 0) return Parse(words[i]) == wanted_;
    return false;
  }

  // Variables replaced, the longest names first (as sway does: $mod and $mod2 both set). A variable set
  // from itself doubles at each "set": past kLongestLine the rest is left as written, which names no key.
  std::string Replaced(std::string line) const {
    std::vector<std::pair<std::string, std::string>> byLength(variables_.begin(), variables_.end());
    std::sort(byLength.begin(), byLength.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [name, value] : byLength)
      for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + value.size())) {
        if (line.size() - name.size() + value.size() > kLongestLine) return line;
        line.replace(at, name.size(), value);
      }
    return line;
  }

  static constexpr std::size_t kLongestLine = 64 * 1024;

  enum class Block { kBindings, kDefaultMode, kOther };
  Combo wanted_;
  const IncludeReader& readInclude_;
  std::map<std::string, std::string> variables_;
  std::vector<Block> blocks_;
  std::set<std::string> read_;  // the included files' paths
};

}  // namespace

std::vector<IncludedFile> ReadIncludedFiles(const std::string& pattern) {
  std::vector<IncludedFile> files;
  glob_t found{};
  if (glob(pattern.c_str(), GLOB_TILDE, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      std::ifstream file(found.gl_pathv[i]);
      std::stringstream text;
      text << file.rdbuf();
      // One file under two names (a link, "a/../b") is still one file.
      char* real = realpath(found.gl_pathv[i], nullptr);
      files.push_back({real ? real : found.gl_pathv[i], text.str()});
      std::free(real);
    }
  }
  globfree(&found);
  return files;
}

bool NamesKeys(const std::string& keys, const HotKey& key) {
  const Combo wanted = Parse(SwayKeys(key));
  return wanted.key != XKB_KEY_NoSymbol && Parse(keys) == wanted;
}

std::string BindingHolding(const std::string& configText, const HotKey& key, const IncludeReader& readInclude) {
  Combo wanted = Parse(SwayKeys(key));
  if (wanted.key == XKB_KEY_NoSymbol) return {};
  return Reader(wanted, readInclude).Read(configText);
}

}  // namespace kestrel::sway
