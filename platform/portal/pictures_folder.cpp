/*
 * Finds the pictures folder from the user's user-dirs.dirs file and creates it on request.
 * PicturesFolder reads the file afresh at each call, so a changed setting is picked up without a
 * restart; MakePicturesFolder builds on its result.
 */
#include "platform/portal/pictures_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kestrel {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A value of user-dirs.dirs: in double quotes, $HOME at its start standing for the home folder, a path
// relative to the home folder otherwise (absolute paths stay as they are).
std::string Unquoted(std::string value, const std::string& home) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  std::string path;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;  // the file's escapes
    path += value[i];
  }
  // "$HOME" is five characters, so "$HOME/Pictures" keeps "/Pictures" after the home folder.
  if (path.rfind("$HOME", 0) == 0) return home + path.substr(5);
  if (!path.empty() && path[0] == '/') return path;
  return home + "/" + path;
}

}  // namespace

std::string PicturesFolder() {
  const std::string home = Env("HOME");
  std::string config = Env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one.
  if (config.empty() || config[0] != '/') config = home + "/.config";
  // If the file cannot be opened, the loop never runs and the ~/Pictures fallback applies.
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::string line, folder;
  const std::string key = "XDG_PICTURES_DIR=";
  while (std::getline(dirs, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    // No break here: a later entry replaces an earlier one.
    folder = Unquoted(line.substr(start + key.size()), home);
  }
  return folder.empty() ? home + "/Pictures" : folder;
}

std::string MakePicturesFolder() {
  const std::string folder = PicturesFolder();
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  fs::create_directories(folder, error);
  if (fs::is_directory(folder)) return {};
  // With no error set but still no directory, the text for ENOTDIR gives the reason instead.
  const std::string why = error ? error.message() : std::string(std::strerror(ENOTDIR));
  return "cannot make the pictures folder " + folder + ", where the desktop's screenshot portal saves its picture: " +
         why;
}

}  // namespace kestrel
