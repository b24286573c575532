#include "platform/widgets/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include "platform/widgets/message_box.h"

namespace kestrel {
namespace {

// A name typed into a folder that is not there would be taken as it stands, and every shot of the
// session lost: the dialog says so and stays open.
class ExistingFolderDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
      const QString folder = QFileInfo(files.first()).absolutePath();
      if (!QFileInfo(folder).isDir()) {
        ShowMessage(folder + QStringLiteral("\nThis folder does not exist. Choose a folder that does."), this);
        return;
      }
    }
    QFileDialog::accept();
  }
};

}  // namespace

bool TSaveDialog::Execute(QWidget* parent) {
  // kestrel keeps nothing between runs, but Qt's file dialog writes its history and last folder to the
  // user's QtProject settings when it closes: they go nowhere instead.
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
  ExistingFolderDialog dialog(parent, QString(), InitialDir, Filter);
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
