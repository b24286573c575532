// The user's pictures folder, where KDE's screenshot portal saves every picture it takes for a program: a
// missing folder makes that portal answer 1 (as if cancelled) for every shot. It is made before each call,
// as xdg-user-dirs makes it at login; on other desktops it is the folder their screenshot tools use.
#pragma once

#include <string>

namespace kestrel {

// XDG_PICTURES_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset), as xdg-user-dirs writes it
// ("$HOME/Pictures", or an absolute path); ~/Pictures when the file names none.
std::string PicturesFolder();

// Makes the pictures folder (and the folders above it) when missing. Empty when it is there now, else why
// not, in words for the user.
std::string MakePicturesFolder();

}  // namespace kestrel
