#include "platform/widgets/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kestrel {

bool TSaveDialog::Execute(QWidget* parent) {
  QFileDialog dialog(parent, QString(), InitialDir, Filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setDefaultSuffix(DefaultExt);
  const QStringList filters = Filter.split(QStringLiteral(";;"));
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
  QDir::setCurrent(QFileInfo(FileName).absolutePath());
  return true;
}

}  // namespace kestrel
