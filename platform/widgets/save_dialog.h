// TSaveDialog: the modal "save as" file dialog. It asks nothing when the chosen file exists, refuses a
// file in a folder that does not exist (and stays open), and a confirmed dialog makes the chosen file's
// folder the process's current folder, so relative paths typed later resolve against it.
#pragma once

#include <QString>

class QWidget;

namespace kestrel {

class TSaveDialog {
 public:
  QString DefaultExt;      // without the dot; added to a chosen name that has no extension
  QString Filter;          // Qt's form: "PNG Image (*.png);;all files (*)"; the first entry is selected
  QString InitialDir;      // where the dialog opens
  QString FileName;        // the chosen path after a confirmed Execute

  // Runs the dialog; true when the user confirmed a file.
  bool Execute(QWidget* parent);
};

}  // namespace kestrel
