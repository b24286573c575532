// The modal message box: the text, one OK button, no icon, the application's name as its title. Tests
// replace the function behind it to see the messages without a nested loop waiting for a click.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kestrel {

using MessageBoxFunction = std::function<void(QWidget* parent, const QString& text)>;

// Shows text modally over parent (the active window when parent is null) and returns once it is closed.
void ShowMessage(const QString& text, QWidget* parent = nullptr);

// Makes f what ShowMessage calls; an empty f restores the real box. Returns the function it replaces.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction f);

}  // namespace kestrel
