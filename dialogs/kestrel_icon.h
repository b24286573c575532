// The program's own icon, a kestrel in a camera lens, in 32 x 32 and 16 x 16 pixels. Every window of
// the program uses it.
#pragma once

#include <QIcon>

namespace kestrel {

QIcon KestrelIcon();

}  // namespace kestrel
