/*
 * Sends each message through one replaceable function, kept in a static local that starts out as
 * the real box.
 */
#include "platform/widgets/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace kestrel {
namespace {

void RealMessageBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                  parent ? parent : QApplication::activeWindow());
  box.exec();
}

MessageBoxFunction& Current() {
  static MessageBoxFunction current = RealMessageBox;
  return current;
}

}  // namespace

void ShowMessage(const QString& text, QWidget* parent) {
  // A copy: the function may replace itself while it runs.
  const MessageBoxFunction show = Current();
  show(parent, text);
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction f) {
  // The move leaves the stored function in an unspecified state, so the next line assigns it
  // whether f is empty or not.
  MessageBoxFunction previous = std::move(Current());
  Current() = f ? std::move(f) : MessageBoxFunction(RealMessageBox);
  return previous;
}

}  // namespace kestrel
