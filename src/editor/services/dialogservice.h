#pragma once
// The dialog service of the running workbench: open, save and folder dialogs and the
// print dialog.
//
// The file dialogs are Qt's own (not the desktop's native ones), so that they behave
// the same on every desktop: the open dialog accepts only an existing file, the save
// dialog asks before replacing an existing file and appends the default extension when
// the typed name has none (the question then concerns the name with the extension).

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/userdialogs.h"

// Converts the workbench's filter form "KAPL files (*.kpl)|*.kpl|All files (*.*)|*.*"
// (description and patterns alternating, patterns separated by ";") to Qt's form
// "KAPL files (*.kpl);;All files (*)".  The patterns given after the "|" are the ones
// that count: a parenthesised list at the end of a description is replaced by them.
// "*.*" becomes "*", which, unlike "*.*" in Qt, also lists names without a dot.  A
// description without patterns keeps its parenthesised list, or gets "*" when it has
// none; an empty description is named after its patterns.  An empty filter stays empty.
QString ToQtFileFilter(const QString &filter);

class TWidgetDialogService : public TDialogService {
public:
  // `mainWindow` is the parent of every dialog; it may be null or set later.
  explicit TWidgetDialogService(QWidget *mainWindow = nullptr) : mainWindow_(mainWindow) {}
  void SetMainWindow(QWidget *mainWindow) { mainWindow_ = mainWindow; }
  QWidget *MainWindow() const { return mainWindow_; }

  QString OpenFileName(const QString &title, const QString &filter,
                       const QString &initialDir = QString(), TFolderKind kind = fkNone) override;
  // `preset` (a full or bare file name) preselects the folder and the name, a name
  // ending in "/" only the folder; the default extension may be given with or without
  // its leading ".".  The kind is for the service that remembers folders in front of
  // this one (TFolderMemoryDialogs); the widgets use the names they are given.
  QString SaveFileName(const QString &title, const QString &filter, const QString &defaultExt,
                       const QString &preset = QString(), TFolderKind kind = fkNone) override;
  QString FolderName(const QString &title, const QString &initialDir = QString()) override;
  // Qt's print dialog for a printer whose job is named `jobTitle`.  Offered: the
  // printers, printing to a PDF file, page size and copies, and the range "Selection"
  // when `selectionOffered`.  Page ranges are not offered, because a listing is
  // printed by lines (all, or the selected ones) and a page range would print nothing.
  TPrintChoice PrintSetup(const QString &jobTitle, bool selectionOffered) override;

private:
  QPointer<QWidget> mainWindow_;
};
