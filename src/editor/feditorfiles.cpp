// The main window's files and tabs: reading, saving, closing, the main file, the line
// highlight and throwback, and the editor services the subsystem windows use.
#include "editor/feditor.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTabBar>
#include <QSignalBlocker>
#include <QTabWidget>

#include "core/fileio.h"
#include "editor/kapleditor.h"
#include "editor/selectmain.h"
#include "lang/assembler.h"
#include "lang/sourcetext.h"

namespace {
const QString OpenTitle = QStringLiteral("Open KAPL file");
const QString SaveTitle = QStringLiteral("Save KAPL file");
const QString DefaultExt = QStringLiteral("kpl");

QString WithoutDirectory(const QString &name) { return QFileInfo(name).fileName(); }

// A caption shown by a menu or tab: "&" stands for itself.
QString Escaped(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }
} // namespace

// ---------------------------------------------------------------- start-up file

void TFEditor::OpenStartupFile() {
  bool opened = false;
  Guarded([this, &opened] {
    // 1. The first record and tab take the file.
    const QString name = StartArgs.FileName;
    QByteArray bytes;
    if (!ReadFile(name, bytes)) return;
    FileList.front()->KAPLFileName = name;
    SetTabCaption(0, WithoutDirectory(name));
    VeryFirstText = false;
    // 2. The last tab shows it (with one tab that is the first).
    const int tab = TabCount() - 1;
    ++ProgrammaticSwitch;
    PageControl->setCurrentIndex(tab);
    --ProgrammaticSwitch;
    ++Loading;
    Editor(0)->LoadText(bytes);
    --Loading;
    MarkSaved(0, true);
    SetTitleFor(0);
    if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
    ItemSave->setEnabled(true);
    ToolSave->setEnabled(true);
    Remembered.AddRecentFile(name);
    UpdateRecentFilesMenu();
    // 3.
    if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
    ClearHighlight();
    opened = true;
  });
  // 4. The batch run, only on the file it names: a file that could not be read (the
  // failure has been reported) ends it, and the window stays open.
  if (!opened) return;
  Guarded([this] {
    if (BatchRunHook) BatchRunHook();
    else RunBatch();
  });
}

// ---------------------------------------------------------------- tabs

int TFEditor::IndexOfEditor(const QObject *editor) const {
  for (int i = 0; i < PageControl->count(); ++i)
    if (PageControl->widget(i) == editor) return i;
  return -1;
}

TKAPLEditor *TFEditor::Editor(int tab) const {
  if (!PageControl || tab < 0 || tab >= PageControl->count()) return nullptr;
  return static_cast<TKAPLEditor *>(PageControl->widget(tab));
}

TKAPLEditor *TFEditor::ActiveEditor() const { return Editor(ActiveTab()); }

int TFEditor::ActiveTab() const { return PageControl ? PageControl->currentIndex() : -1; }

QString TFEditor::TabCaption(int tab) const {
  if (tab < 0 || tab >= PageControl->count()) return QString();
  return PageControl->tabBar()->tabData(tab).toString();
}

void TFEditor::SetTabCaption(int tab, const QString &caption) {
  PageControl->tabBar()->setTabData(tab, caption);
  RefreshTabText(tab);
}

// The tab shows its caption, followed by " *" while its file has unsaved changes.
void TFEditor::RefreshTabText(int tab) {
  if (tab < 0 || tab >= TabCount()) return;
  const bool saved = FileList.at(size_t(tab))->KAPLFileSaved;
  PageControl->setTabText(tab, Escaped(TabCaption(tab)) + (saved ? QString() : QStringLiteral(" *")));
}

void TFEditor::SetTitleName(const QString &name) {
  TitleName = name;
  RefreshTitle();
}

// "caption - name", with " *" while the active file has unsaved changes.
void TFEditor::RefreshTitle() {
  const int tab = ActiveTab();
  const bool saved = tab < 0 || tab >= TabCount() || FileList.at(size_t(tab))->KAPLFileSaved;
  setWindowTitle(OriginalTitle + QStringLiteral(" - ") + TitleName + (saved ? QString() : QStringLiteral(" *")));
}

void TFEditor::MarkSaved(int tab, bool saved) {
  TFileFlags &f = *FileList.at(size_t(tab));
  const bool changed = f.KAPLFileSaved != saved;
  f.KAPLFileSaved = saved;
  if (saved)
    if (TKAPLEditor *ed = Editor(tab)) {
      const QSignalBlocker block(ed);
      ed->setModified(false); // this text is the save point undo returns to
    }
  if (changed) RefreshTabText(tab);
  if (tab == ActiveTab()) {
    SetStatusPanel(1, saved ? QString() : QStringLiteral("Modified"));
    RefreshTitle();
  }
}

QString TFEditor::TabText(int tab) const {
  TKAPLEditor *ed = Editor(tab);
  return ed ? ed->FullText() : QString();
}

// The lines as the assembler reads a file: an empty document has none, a final line
// end does not start another line, and every character stays (NUL included), so that
// the workbench assembles what kapl-asm assembles from the same file.
QStringList TFEditor::TabLines(int tab) const {
  TKAPLEditor *ed = Editor(tab);
  return ed ? SplitSourceLines(ed->FullText()) : QStringList();
}

TKAPLEditor *TFEditor::NewEditorTab(const QString &name) {
  auto *ed = new TKAPLEditor;
  ed->setReadOnly(ReadOnlyEditors);
  ed->SetContextMenu(ReadOnlyEditors ? nullptr : EditorPopup);
  connect(ed, &QsciScintilla::textChanged, this, [this, ed] {
    if (Loading == 0) Guarded([this, ed] { EditChange(ed); });
  });
  // Undo (or redo) back to the text last saved or loaded: the file is saved again.
  connect(ed, &QsciScintilla::modificationChanged, this, [this, ed](bool modified) {
    const int tab = IndexOfEditor(ed);
    if (Loading == 0 && !modified && tab >= 0) MarkSaved(tab, true);
  });
  connect(ed, &TKAPLEditor::StatusChanged, this, [this, ed] {
    if (ed == ActiveEditor()) StatusChange();
  });
  // A key or a click removes an error line's highlight; the debugger's current line
  // stays until the debugger moves on or clears it.
  connect(ed, &TKAPLEditor::HighlightRemovalRequested, this, [this] {
    const int tab = ActiveTab();
    if (tab >= 0 && tab < TabCount() && FileList.at(size_t(tab))->HighlightColour != hcDebugger) ClearHighlight();
  });
  connect(ed, &TKAPLEditor::GutterClicked, this, [this, ed](int line) {
    const int tab = IndexOfEditor(ed);
    if (tab >= 0) emit EditorGutterClicked(tab, line);
  });
  connect(ed, &QsciScintilla::copyAvailable, this, [this, ed](bool) {
    if (ed == ActiveEditor()) UpdateEditActions();
  });

  QString caption;
  if (!name.isEmpty()) {
    caption = WithoutDirectory(name);
    SetTitleName(name);
  } else {
    caption = QStringLiteral("[New File %1]").arg(NewFileCounter);
    SetTitleName(caption);
    ++NewFileCounter;
  }
  ++ProgrammaticSwitch;
  const int tab = PageControl->addTab(ed, Escaped(caption));
  PageControl->tabBar()->setTabData(tab, caption);
  PageControl->setCurrentIndex(tab);
  --ProgrammaticSwitch;
  emit EditorCreated(ed);
  return ed;
}

// Close is offered while more than one tab is open.  The debugger holds it at its
// activation, but a file it opens in a new tab updates it by this rule again.
void TFEditor::UpdateCloseEnabled() {
  const bool several = TabCount() > 1;
  ItemClose->setEnabled(several);
  PopupClose->setEnabled(several);
}

void TFEditor::UpdateEditActions() {
  TKAPLEditor *ed = ActiveEditor();
  const bool writable = ed && !ed->isReadOnly();
  ItemUndo->setEnabled(writable);
  ItemRedo->setEnabled(writable);
  ItemCut->setEnabled(writable);
  ItemPaste->setEnabled(writable);
}

void TFEditor::SetTitleFor(int tab) {
  const QString name = FileList.at(size_t(tab))->KAPLFileName;
  SetTitleName(name.isEmpty() ? TabCaption(tab) : name);
}

void TFEditor::ShowTabState(int tab) {
  if (tab < 0 || tab >= TabCount()) return;
  const TFileFlags &f = *FileList.at(size_t(tab));
  const bool named = !f.KAPLFileName.isEmpty();
  ItemSave->setEnabled(named);
  SetTitleFor(tab);
  SetStatusPanel(1, f.KAPLFileSaved ? QString() : QStringLiteral("Modified"));
  StatusChange();
  UpdateEditActions();
}

void TFEditor::TabChange() {
  const int tab = ActiveTab();
  if (tab < 0) return;
  ShowTabState(tab);
  // Without a main file the file to assemble has changed.
  if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
  if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
}

void TFEditor::ActivateTab(int tab) {
  if (tab < 0 || tab >= TabCount()) return;
  ++ProgrammaticSwitch;
  PageControl->setCurrentIndex(tab);
  --ProgrammaticSwitch;
  ShowTabState(tab);
  if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
}

void TFEditor::EditChange(TKAPLEditor *editor) {
  const int tab = IndexOfEditor(editor);
  if (tab < 0) return;
  ClearHighlight();
  MarkSaved(tab, false);
  KAPLAssembled = KAPLDownloaded = false;
  VeryFirstText = false;
}

void TFEditor::StatusChange() {
  TKAPLEditor *ed = ActiveEditor();
  if (!ed) return;
  SetStatusPanel(0, QStringLiteral("%1:%2").arg(ed->CaretColumn()).arg(ed->CaretLine()));
  SetStatusPanel(2, ed->overwriteMode() ? QStringLiteral("Overwrite") : QStringLiteral("Insert"));
}

void TFEditor::UpdateMainFileCaption() {
  QString caption = KAPLMainFileCaption;
  if (KAPLMainFile >= 0 && KAPLMainFile < TabCount()) caption += Escaped(TabCaption(KAPLMainFile));
  ItemMainFile->setText(caption);
}

// ---------------------------------------------------------------- files

// Sources are read only from regular files of a sane size: a FIFO would block the
// window, a device such as /dev/zero would never end.
bool TFEditor::ReadFile(const QString &fileName, QByteArray &bytes) {
  QString why;
  if (FileIO::ReadRegularFile(fileName, MaxSourceFileBytes, bytes, why)) return true;
  ReportFailure(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, why));
  return false;
}

// Writes the tab's text in the encoding the file was read in (fileio.h: a regular file
// goes through a temporary file beside it, a link is written through to its file, a
// device or FIFO directly).  Text that a Latin-1 file cannot hold is never written as
// substitutes: the user is offered UTF-8 instead, and without it nothing is written.
bool TFEditor::WriteFile(int tab, const QString &fileName) {
  TKAPLEditor *ed = Editor(tab);
  if (!ed) return false;
  TSourceEncoding encoding = ed->Encoding();
  std::optional<QByteArray> bytes = ed->SavedBytes();
  if (!bytes) {
    if (MessageService.ShowMessageBox(
            QStringLiteral("The file \"%1\" was read as Latin-1 text, which cannot hold every character it "
                           "now contains.\rSave it as UTF-8?")
                .arg(fileName),
            mkConfirmation, mbYes | mbNo) != mrYes)
      return false;
    encoding = TSourceEncoding{};
    bytes = EncodeSource(ed->FullText(), encoding);
  }
  const bool existed = QFileInfo::exists(FileIO::WriteTarget(fileName));
  QString why;
  if (!FileIO::WriteFile(fileName, *bytes, &why)) {
    ReportFailure(QStringLiteral("Cannot %1 file \"%2\". %3")
                      .arg(existed ? QStringLiteral("write") : QStringLiteral("create"), fileName, why));
    return false;
  }
  ed->SetEncoding(encoding);
  return true;
}

void TFEditor::ItemNewClick() {
  FileList.push_back(std::make_unique<TFileFlags>());
  if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
  NewEditorTab(QString());
  ItemSave->setEnabled(false);
  UpdateCloseEnabled();
  SetStatusPanel(1, QString());
  StatusChange();
  VeryFirstText = false;
  if (TKAPLEditor *ed = ActiveEditor()) ed->setFocus();
}

void TFEditor::ItemOpenClick() {
  const QString name = DialogService.OpenFileName(OpenTitle, KAPLFileFilter, QString(), fkSource);
  if (name.isEmpty()) return;
  OpenFile(name, false);
}

bool TFEditor::OpenFile(const QString &fileName, bool drop) {
  // Read first: a file that cannot be read changes nothing.
  QByteArray bytes;
  if (!ReadFile(fileName, bytes)) return false;
  int tab;
  if (VeryFirstText) {
    tab = 0;
    FileList.front()->KAPLFileName = fileName;
    SetTabCaption(0, WithoutDirectory(fileName));
    VeryFirstText = false;
  } else {
    FileList.push_back(std::make_unique<TFileFlags>(fileName));
    NewEditorTab(fileName);
    tab = TabCount() - 1;
    UpdateCloseEnabled();
  }
  ++ProgrammaticSwitch;
  PageControl->setCurrentIndex(tab);
  --ProgrammaticSwitch;
  TKAPLEditor *ed = Editor(tab);
  ++Loading;
  ed->LoadText(bytes);
  --Loading;
  MarkSaved(tab, true);
  ed->setFocus();
  StatusChange();
  UpdateEditActions();
  ItemSave->setEnabled(true);
  if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
  ClearHighlight();
  if (!drop) SetTitleName(fileName);
  Remembered.AddRecentFile(fileName);
  UpdateRecentFilesMenu();
  return true;
}

void TFEditor::OpenRecentFile(const QString &fileName) {
  if (ReadOnlyEditors) return; // the debugger owns the tabs
  // A file that is open already: its tab.
  for (int tab = 0; tab < TabCount(); ++tab) {
    const QString name = FileList.at(size_t(tab))->KAPLFileName;
    if (!name.isEmpty() && FileIO::SameFile(name, fileName)) {
      PageControl->setCurrentIndex(tab); // the user's tab change
      Remembered.AddRecentFile(fileName);
      UpdateRecentFilesMenu();
      return;
    }
  }
  if (!OpenFile(fileName)) {
    // Gone or unreadable (reported): it leaves the list.
    Remembered.RecentFiles.removeAll(fileName);
    UpdateRecentFilesMenu();
  }
}

// "&1 name" ... "1&0 name", newest first; the submenu is disabled while it is empty
// and while the debugger holds the File menu.
void TFEditor::UpdateRecentFilesMenu() {
  if (!MenuRecentFiles) return;
  Remembered.PruneRecentFiles();
  MenuRecentFiles->clear();
  for (int i = 0; i < Remembered.RecentFiles.size(); ++i) {
    const QString name = Remembered.RecentFiles.at(i);
    const QString number = i < 9 ? QStringLiteral("&%1").arg(i + 1) : QStringLiteral("1&0");
    QAction *a = MenuRecentFiles->addAction(number + QLatin1Char(' ') + Escaped(name));
    a->setObjectName(QStringLiteral("ItemRecentFile%1").arg(i + 1));
    a->setData(name);
    connect(a, &QAction::triggered, this, [this, name] { Guarded([this, name] { OpenRecentFile(name); }); });
  }
  MenuRecentFiles->menuAction()->setEnabled(!Remembered.RecentFiles.isEmpty() && !ReadOnlyEditors);
}

int TFEditor::OpenFileInNewTab(const QString &fileName) {
  QByteArray bytes;
  if (!ReadFile(fileName, bytes)) return -1;
  FileList.push_back(std::make_unique<TFileFlags>(fileName));
  TKAPLEditor *ed = NewEditorTab(fileName);
  ++Loading;
  ed->LoadText(bytes);
  --Loading;
  UpdateCloseEnabled();
  const int tab = TabCount() - 1;
  MarkSaved(tab, true);
  ShowTabState(tab);
  return tab;
}

void TFEditor::ItemSaveClick() {
  const int tab = ActiveTab();
  if (tab < 0) return;
  TFileFlags &f = *FileList.at(size_t(tab));
  if (f.KAPLFileName.isEmpty()) return;
  if (!WriteFile(tab, f.KAPLFileName)) return;
  MarkSaved(tab, true);
}

void TFEditor::ToolSaveClick() {
  if (ItemSave->isEnabled()) ItemSaveClick();
  else ItemSaveAsClick();
}

void TFEditor::ItemSaveAsClick() {
  const int tab = ActiveTab();
  if (tab >= 0) SaveTabAs(tab);
}

bool TFEditor::SaveTabAs(int tab) {
  TFileFlags &f = *FileList.at(size_t(tab));
  const QString name = DialogService.SaveFileName(SaveTitle, KAPLFileFilter, DefaultExt, f.KAPLFileName, fkSource);
  if (name.isEmpty()) return false;
  if (!WriteFile(tab, name)) return false;
  f.KAPLFileName = name;
  SetTabCaption(tab, WithoutDirectory(name));
  MarkSaved(tab, true);
  Remembered.AddRecentFile(name);
  UpdateRecentFilesMenu();
  if (tab == ActiveTab()) {
    SetTitleName(name);
    ItemSave->setEnabled(true);
  }
  if (tab == KAPLMainFile) UpdateMainFileCaption();
  return true;
}

void TFEditor::ItemSaveAllClick() {
  for (int tab = 0; tab < TabCount(); ++tab) {
    TFileFlags &f = *FileList.at(size_t(tab));
    if (f.KAPLFileSaved) continue;
    if (f.KAPLFileName.isEmpty()) {
      ++ProgrammaticSwitch;
      PageControl->setCurrentIndex(tab);
      --ProgrammaticSwitch;
      QCoreApplication::processEvents();
      TabChange();
      SaveTabAs(tab);
    } else if (WriteFile(tab, f.KAPLFileName)) {
      MarkSaved(tab, true);
    }
  }
}

void TFEditor::ItemCloseClick() {
  const int tab = ActiveTab();
  if (tab < 0 || TabCount() < 2) return;
  if (!FileList.at(size_t(tab))->KAPLFileSaved &&
      MessageService.ShowMessageBox(QStringLiteral("The current file has been modified but not saved.\r"
                                                   "Do you really want to close it?"),
                                    mkConfirmation, mbYes | mbNo) != mrYes)
    return;
  CloseTab(tab);
}

void TFEditor::CloseTab(int tab) {
  if (tab == KAPLMainFile) KAPLMainFile = -1;
  else if (tab < KAPLMainFile) --KAPLMainFile;
  if (KAPLMainFile == -1) KAPLAssembled = KAPLDownloaded = false;
  const QString fileName = FileList.at(size_t(tab))->KAPLFileName;
  QWidget *ed = PageControl->widget(tab);
  ++ProgrammaticSwitch;
  PageControl->removeTab(tab);
  --ProgrammaticSwitch;
  delete ed;
  FileList.erase(FileList.begin() + tab);
  UpdateCloseEnabled();
  emit TabClosed(tab, fileName);
  TabChange();
  UpdateMainFileCaption();
}

void TFEditor::ItemMainFileClick() {
  QStringList captions;
  for (int i = 0; i < TabCount(); ++i) captions << TabCaption(i);
  TFormSelectMain form(captions, KAPLMainFile, this);
  if (form.exec() != QDialog::Accepted) return;
  SetMainFile(form.Selected());
}

void TFEditor::SetMainFile(int index) {
  KAPLMainFile = index >= 0 && index < TabCount() ? index : -1;
  UpdateMainFileCaption();
  KAPLAssembled = KAPLDownloaded = false;
}

int TFEditor::TabForNewText() {
  if (VeryFirstText) {
    VeryFirstText = false;
    ActivateTab(0);
    return 0;
  }
  ItemNewClick();
  return TabCount() - 1;
}

void TFEditor::SetTabText(int tab, const QString &text) {
  TKAPLEditor *ed = Editor(tab);
  if (!ed) return;
  ++Loading;
  ed->setText(text);
  --Loading;
  EditChange(ed);
}

void TFEditor::AppendLine(int tab, const QString &line) {
  if (TKAPLEditor *ed = Editor(tab)) ed->AppendLine(line); // the change signal marks the file modified
}

// ---------------------------------------------------------------- highlight and throwback

void TFEditor::RefreshHighlight(int tab) {
  TKAPLEditor *ed = Editor(tab);
  if (!ed) return;
  const TFileFlags &f = *FileList.at(size_t(tab));
  ed->ShowHighlight(f.HighlightedLine, f.HighlightColour);
}

void TFEditor::Throwback(int FileIndex, const QString &FileName, int LineNumber) {
  if (FileIndex >= 0) {
    if (FileIndex >= TabCount()) return;
    ActivateTab(FileIndex);
  } else if (!FileName.isEmpty()) {
    if (OpenFileInNewTab(FileName) < 0) return;
  } else {
    return;
  }
  HighlightLine(LineNumber + 1, hcError);
}

void TFEditor::HighlightLine(int line, int colour) {
  const int tab = ActiveTab();
  TKAPLEditor *ed = Editor(tab);
  if (!ed) return;
  TFileFlags &f = *FileList.at(size_t(tab));
  f.HighlightedLine = line;
  f.HighlightColour = colour;
  RefreshHighlight(tab);
  if (line >= 1) {
    ed->setCursorPosition(line - 1, 0);
    ed->ensureLineVisible(line - 1);
  }
}

void TFEditor::ClearHighlight() {
  const int tab = ActiveTab();
  if (tab < 0 || tab >= TabCount()) return;
  TFileFlags &f = *FileList.at(size_t(tab));
  if (f.HighlightedLine == -1) return;
  f.HighlightedLine = -1;
  RefreshHighlight(tab);
}

// ---------------------------------------------------------------- debugger support

void TFEditor::SetEditorsReadOnly(bool readOnly) {
  ReadOnlyEditors = readOnly;
  for (int i = 0; i < PageControl->count(); ++i) {
    Editor(i)->setReadOnly(readOnly);
    Editor(i)->SetContextMenu(readOnly ? nullptr : EditorPopup);
  }
  // While the debugger runs, the File menu offers only Save, Save as, Save all and Exit.
  ItemNew->setEnabled(!readOnly);
  ToolNew->setEnabled(!readOnly);
  ItemOpen->setEnabled(!readOnly);
  ToolOpen->setEnabled(!readOnly);
  SetActionEnabled(ItemPrint, !readOnly);
  SetActionEnabled(ToolPrint, !readOnly);
  if (readOnly) {
    ItemClose->setEnabled(false);
    PopupClose->setEnabled(false);
  } else {
    UpdateCloseEnabled();
  }
  UpdateEditActions();
}

void TFEditor::ClearGutterMarks(int tab) {
  if (TKAPLEditor *ed = Editor(tab)) ed->ClearGutterMarks();
}

void TFEditor::SetGutterMark(int tab, int line, TGutterMark mark) {
  if (TKAPLEditor *ed = Editor(tab)) ed->SetGutterMark(line, mark);
}

void TFEditor::SetCurrentLineMark(int tab, int line) {
  if (TKAPLEditor *ed = Editor(tab)) ed->SetCurrentLineMark(line);
}

void TFEditor::SetStatusPanel(int panel, const QString &text) {
  if (panel >= 0 && panel < StatusPanelCount && StatusPanels[panel]) StatusPanels[panel]->setText(text);
}

QString TFEditor::StatusPanel(int panel) const {
  if (panel >= 0 && panel < StatusPanelCount && StatusPanels[panel]) return StatusPanels[panel]->text();
  return QString();
}
