/*
 * Stores and restores the workbench memory in the ini document, and wraps a dialog service so that
 * file dialogs start in, and record, one folder per kind. Loading resets the object, then reads
 * each key, dropping malformed hex, empty or repeated recent names and commands above 255. Saving
 * reads the existing file, overwrites only its own keys and writes the whole document back.
 * TFolderMemoryDialogs changes the folders of the TWorkbenchMemory it holds by reference, so a
 * later SaveWorkbenchMemory stores them.
 */
#include "core/workbenchmemory.h"

#include <QDir>
#include <QFileInfo>

#include <cctype>

#include "core/fileio.h"
#include "core/globalsettings.h"

namespace {
const QString SectionWindow = QStringLiteral("Window");
const QString SectionRecent = QStringLiteral("RecentFiles");
const QString SectionFolders = QStringLiteral("Folders");
const QString SectionDirectMode = QStringLiteral("DirectMode");

// Key of each folder kind, in TFolderKind order.
const char *const FolderKeys[fkKindCount] = {"Source", "Binary", "HEX", "Tables", "Profiles", "Exports"};

// Keys are numbered from 1: index 0 gives "File1".
QString RecentKey(int i) { return QStringLiteral("File%1").arg(i + 1); }

bool ValidKind(TFolderKind kind) { return kind >= 0 && kind < fkKindCount; }

// Bytes written as hexadecimal text; text that is not hexadecimal gives nothing.
QByteArray FromHexText(const QString &text) {
  const QByteArray latin = text.toLatin1();
  // QByteArray::fromHex skips characters that are not hex digits, so the text is checked first. An
  // odd length is refused too, so the result is empty rather than a partial set of bytes.
  for (char c : latin)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return QByteArray();
  if (latin.size() % 2 != 0) return QByteArray();
  return QByteArray::fromHex(latin);
}
} // namespace

void TWorkbenchMemory::AddRecentFile(const QString &fileName) {
  if (fileName.isEmpty()) return;
  // Making paths absolute merges the same file opened under different relative names into one
  // entry.
  const QString name = QFileInfo(fileName).absoluteFilePath();
  RecentFiles.removeAll(name);
  RecentFiles.prepend(name);
  while (RecentFiles.size() > MaxRecentFiles) RecentFiles.removeLast();
}

bool TWorkbenchMemory::PruneRecentFiles() {
  const qsizetype before = RecentFiles.size();
  // isFile() is false for folders as well as for missing paths, so a name that now names a folder
  // is dropped too.
  RecentFiles.removeIf([](const QString &name) { return !QFileInfo(name).isFile(); });
  return RecentFiles.size() != before;
}

QString TWorkbenchMemory::Folder(TFolderKind kind) const {
  return ValidKind(kind) ? Folders[size_t(kind)] : QString();
}

void TWorkbenchMemory::SetFolder(TFolderKind kind, const QString &folder) {
  if (ValidKind(kind)) Folders[size_t(kind)] = folder;
}

void LoadWorkbenchMemory(TWorkbenchMemory &m, const QString &path) {
  LoadWorkbenchMemory(m, ReadSettingsDocument(path));
}

void LoadWorkbenchMemory(TWorkbenchMemory &m, const TIniDocument &ini) {
  // Resetting first means that a key absent from the file leaves its default, never a value from
  // an earlier load.
  m = TWorkbenchMemory();
  const auto value = [&ini](const QString &section, const QString &key) {
    return ini.Value(section, key).value_or(QString());
  };
  m.WindowGeometry = FromHexText(value(SectionWindow, QStringLiteral("Geometry")));
  m.WindowState = FromHexText(value(SectionWindow, QStringLiteral("State")));
  for (int i = 0; i < TWorkbenchMemory::MaxRecentFiles; ++i) {
    const QString name = value(SectionRecent, RecentKey(i));
    // Empty slots and repeats are skipped and later names move up: File1, an empty File2 and File3
    // give a two-entry list.
    if (!name.isEmpty() && !m.RecentFiles.contains(name)) m.RecentFiles.append(name);
  }
  for (int k = 0; k < fkKindCount; ++k)
    m.SetFolder(TFolderKind(k), value(SectionFolders, QLatin1String(FolderKeys[k])));
  // Only a parsed value of at most 255 is taken; anything else leaves DirectModeCommand at -1.
  if (const std::optional<uint32_t> n = ParseIniInteger(value(SectionDirectMode, QStringLiteral("Command"))))
    if (*n <= 255) m.DirectModeCommand = int(*n);
}

bool SaveWorkbenchMemory(const TWorkbenchMemory &m, const QString &path) {
  // As the settings are saved: through a symbolic link, keeping what the file holds,
  // and never over a file that could not be read.
  const QFileInfo info(FileIO::WriteTarget(path));
  TIniDocument ini;
  // exists() is false for a link whose target is missing, so isSymLink() is checked as well; such
  // a path is also read, and a failed read stops the save before anything is written.
  if (info.exists() || info.isSymLink()) {
    QByteArray content;
    if (!ReadSettingsFile(info.filePath(), content)) return false;
    ini.Parse(content);
  }
  ini.SetValue(SectionWindow, QStringLiteral("Geometry"), QString::fromLatin1(m.WindowGeometry.toHex()));
  ini.SetValue(SectionWindow, QStringLiteral("State"), QString::fromLatin1(m.WindowState.toHex()));
  for (int i = 0; i < TWorkbenchMemory::MaxRecentFiles; ++i)
    ini.SetValue(SectionRecent, RecentKey(i), m.RecentFiles.value(i));
  for (int k = 0; k < fkKindCount; ++k)
    ini.SetValue(SectionFolders, QLatin1String(FolderKeys[k]), m.Folder(TFolderKind(k)));
  ini.SetValue(SectionDirectMode, QStringLiteral("Command"),
               m.DirectModeCommand >= 0 ? QString::number(m.DirectModeCommand) : QString());
  // mkpath also returns true when the folder already exists.
  if (!QDir().mkpath(info.absolutePath())) return false;
  return FileIO::WriteFile(info.filePath(), ini.ToBytes());
}

// ---------------------------------------------------------------- the dialog service

QString TFolderMemoryDialogs::StartFolder(TFolderKind kind) const {
  const QString folder = memory_.Folder(kind);
  // A remembered folder that no longer exists gives an empty result, so the inner dialog picks its
  // own start.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void TFolderMemoryDialogs::Remember(TFolderKind kind, const QString &fileName) {
  // A cancelled dialog returns an empty name and leaves the memory untouched.
  if (kind == fkNone || fileName.isEmpty()) return;
  memory_.SetFolder(kind, QFileInfo(fileName).absolutePath());
}

QString TFolderMemoryDialogs::OpenFileName(const QString &title, const QString &filter, const QString &initialDir,
                                           TFolderKind kind) {
  // An explicit initialDir takes precedence over the remembered folder.
  const QString start = initialDir.isEmpty() ? StartFolder(kind) : initialDir;
  const QString name = dialogs_.OpenFileName(title, filter, start, kind);
  Remember(kind, name);
  return name;
}

QString TFolderMemoryDialogs::SaveFileName(const QString &title, const QString &filter, const QString &defaultExt,
                                           const QString &preset, TFolderKind kind) {
  QString start = preset;
  // A bare name (or none) goes into the remembered folder; a name with a folder of its
  // own (the file's current name in Save as) stays as it is.
  const bool hasFolder = preset.contains(QLatin1Char('/')) || QDir::isAbsolutePath(preset);
  if (!hasFolder) {
    const QString folder = StartFolder(kind);
    // Example: "prog.kapl" becomes "<folder>/prog.kapl"; an empty preset becomes "<folder>/",
    // which the inner dialog reads as a folder to start in with no name chosen.
    if (!folder.isEmpty()) start = QDir(folder).filePath(preset) + (preset.isEmpty() ? QStringLiteral("/") : QString());
  }
  const QString name = dialogs_.SaveFileName(title, filter, defaultExt, start, kind);
  Remember(kind, name);
  return name;
}
