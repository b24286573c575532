// This program's windows as sway shows them. sway puts a floating X window in the middle of the output
// each time it is mapped, and again at each of the window's own requests to move: a window shown again
// goes back to its place only when sway is asked through its socket.
#pragma once

#include <string>

namespace kestrel::sway {

// Moves this process's window titled title so that its content's top-left corner sits at x,y of the
// layout. False when sway shows no such window (not mapped yet) or cannot be reached.
bool MoveOwnWindow(const std::string& title, int x, int y);

// The command that moves process pid's window titled title there, read from GET_TREE's reply; empty when
// the tree holds no such window or the place is beyond sway's coordinates.
std::string MoveCommand(const std::string& tree, long long pid, const std::string& title, int x, int y);

}  // namespace kestrel::sway
