#pragma once
// What the workbench remembers from one run to the next besides its settings: the main
// window's size, position and docks, the recently opened files, the folder last chosen
// in each kind of file dialog and the direct-mode window's last command.
//
// It lives in KAPL.INI, in sections of its own that the settings never use:
//
//   [Window]       Geometry, State      (hexadecimal bytes of the window's own form)
//   [RecentFiles]  File1 .. File10      (newest first; unused entries empty)
//   [Folders]      Source, Binary, HEX, Tables, Profiles, Exports
//   [DirectMode]   Command              (number of the instruction last chosen)
//
// Saving rewrites only these keys; every other line of the file stays where and as it
// is (the settings' keys and their order, comments, sections of others).
//
// TFolderMemoryDialogs puts the folder memory in front of a dialog service: a file
// dialog asked for with a folder kind starts in the folder last chosen for that kind,
// and the folder of a chosen file becomes the one remembered.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>

#include "core/userdialogs.h"

class TWorkbenchMemory {
public:
  static constexpr int MaxRecentFiles = 10;

  QByteArray WindowGeometry; // the main window's saved geometry, empty for none
  QByteArray WindowState;    // its tool bar and docks, empty for none
  // Newest first, at most MaxRecentFiles, no name twice.
  QStringList RecentFiles;
  // Number of the instruction last chosen in the direct-mode window, -1 for none.
  int DirectModeCommand = -1;

  // A file was opened or saved: it moves to the top of the list (the oldest drops off
  // beyond MaxRecentFiles).  Names are made absolute; an empty name is ignored.
  void AddRecentFile(const QString &fileName);
  // Drops the files that no longer exist; true when the list changed.
  bool PruneRecentFiles();
  // The folder last chosen for a kind of file, empty when none (or kind is fkNone).
  QString Folder(TFolderKind kind) const;
  void SetFolder(TFolderKind kind, const QString &folder);

  bool operator==(const TWorkbenchMemory &) const = default;

private:
  std::array<QString, fkKindCount> Folders;
};

// Fills m from KAPL.INI at path (ReadSettingsFile's rules); what is missing or
// malformed stays empty.  The recent files are read as stored (PruneRecentFiles drops
// those that are gone).
void LoadWorkbenchMemory(TWorkbenchMemory &m, const QString &path);
// The same from KAPL.INI as read once at start (ReadSettingsDocument).
class TIniDocument;
void LoadWorkbenchMemory(TWorkbenchMemory &m, const TIniDocument &ini);
// Writes m's keys into KAPL.INI at path, keeping every other line; false (nothing
// written) when the file cannot be written, or exists but cannot be read, as
// SaveGlobalSettings does.
bool SaveWorkbenchMemory(const TWorkbenchMemory &m, const QString &path);

class TFolderMemoryDialogs : public TDialogService {
public:
  // Both must outlive this object.
  TFolderMemoryDialogs(TDialogService &dialogs, TWorkbenchMemory &memory) : dialogs_(dialogs), memory_(memory) {}

  // With a kind and no initial folder, the open dialog starts in the kind's folder.
  QString OpenFileName(const QString &title, const QString &filter, const QString &initialDir = QString(),
                       TFolderKind kind = fkNone) override;
  // With a kind, a preset without a folder (or no preset) is put into the kind's folder.
  QString SaveFileName(const QString &title, const QString &filter, const QString &defaultExt,
                       const QString &preset = QString(), TFolderKind kind = fkNone) override;
  QString FolderName(const QString &title, const QString &initialDir = QString()) override {
    return dialogs_.FolderName(title, initialDir);
  }
  TPrintChoice PrintSetup(const QString &jobTitle, bool selectionOffered) override {
    return dialogs_.PrintSetup(jobTitle, selectionOffered);
  }

  TDialogService &Inner() { return dialogs_; }

private:
  // The remembered folder of a kind when it still exists, else empty.
  QString StartFolder(TFolderKind kind) const;
  void Remember(TFolderKind kind, const QString &fileName);

  TDialogService &dialogs_;
  TWorkbenchMemory &memory_;
};
