/*
 * Adds language help to the workbench's editor tabs: a live check after each typing pause, hover
 * and F1 help, completion lists, go to definition, a references list and an outline. Every edit
 * bumps a change counter and restarts a single-shot pause timer. When the pause elapses, the
 * program is scanned and a background check is requested. The check's result marks the error with
 * a squiggle and a status-bar message. Help, navigation and completion all read the cached scan
 * through ScanFor. PlaceAt and PositionOf convert between editor byte positions and 0-based line
 * and character places.
 */
#include "editor/languagehelp.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDockWidget>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include "editor/feditor.h"
#include "editor/kapleditor.h"
#include "editor/kaplreferencewindow.h"
#include "modules/languagehelp.h"

// Include files for the scan and the live check: the open tabs first (their present
// text), then the disk.  A file from disk is read again only when it changed, so that a
// scan after every pause costs no reading.
class TTabIncludeSource : public TIncludeSource {
public:
  explicit TTabIncludeSource(TEditorServices &editor) : Editor(editor) {}
  // Returns the first tab whose file matches name, with that tab's present text (unsaved edits
  // included) and its index. Returns nullopt when no tab matches.
  std::optional<TOpenText> FindOpenText(const QString &name) override {
    for (int i = 0; i < Editor.TabCount(); ++i) {
      const QString file = Editor.FileFlags(i).KAPLFileName;
      if (TabMatches(file, name)) return TOpenText{TSourceText::FromText(Editor.TabText(i)), QFileInfo(file).fileName(), i};
    }
    return std::nullopt;
  }
  // The cache is keyed by path. An entry is reused only while both the file's modification time
  // and its size equal the cached ones. Otherwise the file is read through the base class and the
  // entry is replaced.
  TSourceText ReadText(const QString &path) override {
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    const qint64 size = info.size();
    auto it = Cache.find(path);
    if (it != Cache.end() && it->Modified == modified && it->Size == size) return it->Text;
    TSourceText text = TIncludeSource::ReadText(path);
    Cache.insert(path, {modified, size, text});
    return text;
  }

private:
  // One path's text together with the file's time and size when it was read.
  struct TCached {
    QDateTime Modified;
    qint64 Size = 0;
    TSourceText Text;
  };
  TEditorServices &Editor;
  QHash<QString, TCached> Cache;
};

namespace {

// This id is passed to showUserList and checked in userListActivated, so only this list's choices
// are handled.
constexpr int ListId = 1; // the user list of completion
// The most entries a completion list shows.  A list of a thousand labels costs the
// editor's list box tens of milliseconds to fill, a keystroke too slow; the entries
// that fit best come first, and each further letter narrows the list.
constexpr size_t MaxListEntries = 200;
// The wait after the last change before the scan and the live check run; SetPauseMs changes it.
constexpr int DefaultPauseMs = 700;

// Item data of the outline and the references: where a click leads.
enum TItemRole { irTab = Qt::UserRole, irPath, irLine, irColumn, irLength };

// Returns the text of a 0-based line without its trailing line-break characters, so columns index
// only the visible text.
QString LineText(TKAPLEditor *editor, int line) {
  QString t = editor->text(line);
  while (t.endsWith(QLatin1Char('\n')) || t.endsWith(QLatin1Char('\r'))) t.chop(1);
  return t;
}

// Escapes the text as HTML and keeps its line breaks and runs of spaces in the tooltip.
QString TipHtml(const QString &text) {
  QString html = text.toHtmlEscaped();
  html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return QStringLiteral("<p style='white-space:pre-wrap'>") + html + QStringLiteral("</p>");
}

} // namespace

TLanguageHelp::TLanguageHelp(TFEditor &window, std::function<int()> moduleType)
    : QObject(&window), Window(window), ModuleType(std::move(moduleType)), Checker(std::make_unique<TLiveCheck>()),
      Includes(std::make_unique<TTabIncludeSource>(window.EditorServices())) {
  // Both timers are single-shot. Every TextChanged restarts Pause, so the scan runs only once
  // edits stop for the interval. HoverTimer likewise waits until the mouse rests.
  connect(Checker.get(), &TLiveCheck::Finished, this, &TLanguageHelp::LiveCheckFinished);
  Pause = new QTimer(this);
  Pause->setSingleShot(true);
  Pause->setInterval(DefaultPauseMs);
  connect(Pause, &QTimer::timeout, this, &TLanguageHelp::PauseElapsed);
  HoverTimer = new QTimer(this);
  HoverTimer->setSingleShot(true);
  connect(HoverTimer, &QTimer::timeout, this, &TLanguageHelp::ShowHover);

  // The docks, hidden until the View menu or a command shows them.
  OutlineDock = new QDockWidget(QStringLiteral("Outline"), &Window);
  OutlineDock->setObjectName(QStringLiteral("DockOutline"));
  OutlineTree = new QTreeWidget(OutlineDock);
  OutlineTree->setObjectName(QStringLiteral("OutlineTree"));
  OutlineTree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Where")});
  OutlineTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  OutlineDock->setWidget(OutlineTree);
  Window.addDockWidget(Qt::RightDockWidgetArea, OutlineDock);
  OutlineDock->hide();
  Window.restoreDockWidget(OutlineDock); // where the last run left it, when the window remembers
  connect(OutlineTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { OutlineClicked(item); });
  connect(OutlineTree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) { OutlineClicked(item); });
  // Showing the outline fills it at once instead of waiting for the next pause.
  connect(OutlineDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible) UpdateOutline();
  });

  ReferencesDock = new QDockWidget(QStringLiteral("References"), &Window);
  ReferencesDock->setObjectName(QStringLiteral("DockReferences"));
  ReferenceList = new QListWidget(ReferencesDock);
  ReferenceList->setObjectName(QStringLiteral("ReferenceList"));
  ReferencesDock->setWidget(ReferenceList);
  Window.addDockWidget(Qt::BottomDockWidgetArea, ReferencesDock);
  ReferencesDock->hide();
  Window.restoreDockWidget(ReferencesDock);
  // An item's tab is -1 for a file that was not open when the list was filled. The file is then
  // looked up by path among the tabs, and opened in a new tab if no tab has it. Line and column
  // are 0-based characters; PositionOf turns them into byte positions.
  const auto goToItem = [this](QListWidgetItem *item) {
    const int tab = item->data(irTab).toInt();
    const QString path = item->data(irPath).toString();
    int t = tab;
    if (t < 0) {
      for (int i = 0; i < Window.TabCount() && t < 0; ++i)
        if (!path.isEmpty() && Window.FileFlags(i).KAPLFileName == path) t = i;
      if (t < 0) t = Window.OpenFileInNewTab(path);
    }
    // Gives up when opening failed or the stored tab index no longer exists.
    if (t < 0 || t >= Window.TabCount()) return;
    Window.PageControl->setCurrentIndex(t);
    TKAPLEditor *ed = Window.Editor(t);
    const int line = item->data(irLine).toInt(), col = item->data(irColumn).toInt();
    ed->SendScintilla(QsciScintilla::SCI_SETSEL, PositionOf(ed, line, col),
                      PositionOf(ed, line, col + item->data(irLength).toInt()));
    ed->ensureLineVisible(line);
    ed->setFocus();
  };
  connect(ReferenceList, &QListWidget::itemClicked, this, goToItem);
  connect(ReferenceList, &QListWidget::itemActivated, this, goToItem);

  // A permanent status-bar label in dark red that holds the live check's message. It is empty
  // while the check passes.
  StatusLiveCheck = new QLabel(Window.statusBar());
  StatusLiveCheck->setObjectName(QStringLiteral("StatusLiveCheck"));
  StatusLiveCheck->setContentsMargins(4, 0, 4, 0);
  QPalette pal = StatusLiveCheck->palette();
  pal.setColor(QPalette::WindowText, QColor(180, 0, 0));
  StatusLiveCheck->setPalette(pal);
  Window.statusBar()->addPermanentWidget(StatusLiveCheck);

  // Editors that exist now are attached here. Later ones are attached through EditorCreated, which
  // also counts as a change, so the new tab is scanned.
  for (int i = 0; i < Window.TabCount(); ++i) Attach(Window.Editor(i));
  connect(&Window, &TFEditor::EditorCreated, this, [this](TKAPLEditor *editor) {
    Attach(editor);
    TextChanged();
  });
  // Closing a tab counts as a change and restarts the pause.
  connect(&Window, &TFEditor::TabClosed, this, [this] { TextChanged(); });
  connect(Window.PageControl, &QTabWidget::currentChanged, this, [this] {
    // Without a main file the program is the active tab's.
    if (Window.MainFile() < 0) Pause->start();
  });
  // The first scan and check run one pause after construction.
  Pause->start();
}

TLanguageHelp::~TLanguageHelp() = default;

void TLanguageHelp::SetPauseMs(int ms) { Pause->setInterval(ms); }

const TModuleDecriptor &TLanguageHelp::Module() const {
  // ModuleType may be empty; then the descriptor of the unknown module type is used.
  return FindModule(ModuleType ? ModuleType() : UnknownModuleType);
}

// Hooks an editor into the help. It sets event filters on the editor for keys and on its viewport
// for the mouse, defines the live check's squiggle indicator and configures the completion list.
// It also connects the signals for edits, typed characters and list choices.
void TLanguageHelp::Attach(TKAPLEditor *editor) {
  editor->installEventFilter(this);
  editor->viewport()->installEventFilter(this);
  editor->viewport()->setMouseTracking(true);
  editor->indicatorDefine(QsciScintilla::SquiggleIndicator, LiveCheckIndicator);
  editor->setIndicatorForegroundColor(QColor(220, 0, 0), LiveCheckIndicator);
  // Ctrl+Space belongs to the workbench's completion, not to the editor's own.
  if (QsciCommand *c = editor->standardCommands()->boundTo(QKeyCombination(Qt::ControlModifier, Qt::Key_Space).toCombined())) c->setKey(0);
  if (QsciCommand *c = editor->standardCommands()->boundTo(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Space).toCombined())) c->setKey(0);
  // Custom order keeps the list in the order ShowCompletion builds, with the best fits first.
  // Matching ignores case, and the list hides itself when nothing matches the typed text.
  editor->SendScintilla(QsciScintilla::SCI_AUTOCSETORDER, long(QsciScintilla::SC_ORDER_CUSTOM));
  editor->SendScintilla(QsciScintilla::SCI_AUTOCSETIGNORECASE, long(true));
  editor->SendScintilla(QsciScintilla::SCI_AUTOCSETAUTOHIDE, long(true));
  editor->SendScintilla(QsciScintilla::SCI_AUTOCSETMAXHEIGHT, long(12));
  connect(editor, &QsciScintilla::textChanged, this, &TLanguageHelp::TextChanged);
  connect(editor, &QsciScintilla::SCN_CHARADDED, this, [this, editor](int ch) { CharAdded(editor, ch); });
  connect(editor, &QsciScintilla::userListActivated, this, [this, editor](int id, const QString &chosen) {
    if (id == ListId) ListActivated(editor, chosen);
  });
}

void TLanguageHelp::TextChanged() {
  // Every cached scan and every check request compares against this counter to tell whether it is
  // stale.
  ++Changes;
  Pause->start();
}

// Returns the main file when one is set and names an existing tab, else the active tab.
int TLanguageHelp::ProgramTab() const {
  const int main = Window.MainFile();
  return main >= 0 && main < Window.TabCount() ? main : Window.ActiveTab();
}

// Builds a text that changes whenever the main file, the active tab, the tab count or any tab's
// file name changes, for example "0/1/2|A|B". Together with Changes it tells whether a scan or a
// check is stale.
QString TLanguageHelp::Signature() const {
  QString s = QStringLiteral("%1/%2/%3").arg(Window.MainFile()).arg(Window.ActiveTab()).arg(Window.TabCount());
  for (int i = 0; i < Window.TabCount(); ++i)
    s += QLatin1Char('|') + const_cast<TFEditor &>(Window).FileFlags(i).KAPLFileName;
  return s;
}

// Builds assembler options from the global settings. The working directory is the folder of the
// main tab's file and stays unset for a tab without a file name. Instruction records are switched
// off.
TAssemblerOptions TLanguageHelp::Options(int mainTab) const {
  const TGlobalSettings &s = const_cast<TFEditor &>(Window).Settings();
  TAssemblerOptions o;
  o.IncludePath = SplitIncludePath(s.AsmIncludePath);
  o.ProgramDir = QCoreApplication::applicationDirPath();
  o.AppendStop = s.AsmAppendStop;
  o.InstructionRecords = false;
  if (mainTab >= 0 && mainTab < Window.TabCount()) {
    const QString name = const_cast<TFEditor &>(Window).FileFlags(mainTab).KAPLFileName;
    if (!name.isEmpty()) o.WorkingDir = QFileInfo(name).absolutePath();
  }
  return o;
}

// Returns a scan that covers tab, reusing the cached one while it is fresh (same main tab, change
// count and signature). The program tab's scan is preferred: it serves when tab is the program or
// one of its files. Otherwise a scan with tab itself as the main file is made. For example, with
// program tab 0 including tab 2's file, ScanFor(2) returns the program's scan, while ScanFor(3)
// for an unrelated tab scans again with 3 as main. A negative tab means the program tab.
const TProgramScan &TLanguageHelp::ScanFor(int tab) {
  const int program = ProgramTab();
  if (tab < 0) tab = program;
  const QString sig = Signature();
  const auto fresh = [&](int main) { return Scan && ScanTab == main && ScanChanges == Changes && ScanSignature == sig; };
  const auto make = [&](int main) {
    Scan = ScanProgram(Window.TabLines(main), main, Window.FileFlags(main).KAPLFileName, *Includes, Options(main));
    ScanTab = main;
    ScanChanges = Changes;
    ScanSignature = sig;
  };
  // When neither cached scan fits, the program is scanned first so that the next test can accept
  // it.
  if (!fresh(program) && !fresh(tab)) make(program);
  // The program's scan serves when tab is that program or one of its files (FileOfTab >= 0).
  if (fresh(program) && (tab == program || Scan->FileOfTab(tab) >= 0)) return *Scan;
  // A fresh scan made with tab itself as the main file.
  if (fresh(tab)) return *Scan;
  // The reference returned is to *Scan, which the next make replaces, so a caller must not hold it
  // across another ScanFor.
  make(tab);
  return *Scan;
}

// ---------------------------------------------------------------- the pause: scan and check

void TLanguageHelp::PauseElapsed() {
  // With no tab there is nothing to scan or check.
  if (Window.TabCount() == 0) return;
  ScanFor(ProgramTab());
  if (OutlineDock->isVisible()) UpdateOutline();
  const QString sig = Signature();
  // The scan runs on every pause, but a check is requested only when the texts or the tabs changed
  // since the last request.
  if (Changes == CheckedChanges && sig == CheckedSignature) return;
  const int program = ProgramTab();
  if (program < 0) return;
  TLiveCheckInput in;
  in.MainTab = program;
  in.MainText = Window.TabText(program);
  in.Options = Options(program);
  in.Tabs.reserve(size_t(Window.TabCount()));
  for (int i = 0; i < Window.TabCount(); ++i)
    in.Tabs.push_back({Window.FileFlags(i).KAPLFileName, i == program ? in.MainText : Window.TabText(i)});
  // These are recorded before the request, so LiveCheckFinished can drop results that later edits
  // have overtaken.
  CheckedChanges = Changes;
  CheckedSignature = sig;
  Checker->Request(std::move(in));
}

// Does the pause's work at once and cancels the pending timer.
void TLanguageHelp::CheckNow() {
  Pause->stop();
  PauseElapsed();
}

// Removes the squiggle from the whole text of the editor that had it, then forgets the error's
// place and message.
void TLanguageHelp::ClearLiveMark() {
  if (ErrorEditor) {
    ErrorEditor->SendScintilla(QsciScintilla::SCI_SETINDICATORCURRENT, long(LiveCheckIndicator));
    ErrorEditor->SendScintilla(QsciScintilla::SCI_INDICATORCLEARRANGE, 0L,
                               ErrorEditor->SendScintilla(QsciScintilla::SCI_GETLENGTH));
  }
  ErrorEditor = nullptr;
  ErrorTab = ErrorLine = -1;
  ErrorMessage.clear();
  StatusLiveCheck->clear();
}

void TLanguageHelp::LiveCheckFinished(const TLiveCheckResult &r) {
  // A result for texts that changed since is not shown: the next pause checks again.
  if (r.Generation != Checker->Generation() || Changes != CheckedChanges) return;
  ClearLiveMark();
  if (r.Outcome != TLiveCheckResult::lcOk) {
    ErrorMessage = r.Message;
    QString where;
    // The squiggle is drawn only when the error's file is an open tab and its 0-based line exists
    // there. For a file outside the tabs, the message only names the file.
    if (r.FileIndex >= 0 && r.FileIndex < Window.TabCount() && r.LineNumber >= 0) {
      TKAPLEditor *ed = Window.Editor(r.FileIndex);
      if (r.LineNumber < ed->lines()) {
        const TLineInfo info = AnalyzeLine(LineText(ed, r.LineNumber));
        int from = info.CodeStart, to = info.CodeEnd;
        // A line with no code part is underlined whole. The fill is at least one byte, so an empty
        // line still shows a mark.
        if (to <= from) {
          from = 0;
          to = int(LineText(ed, r.LineNumber).size());
        }
        const long a = PositionOf(ed, r.LineNumber, from), b = PositionOf(ed, r.LineNumber, to);
        ed->SendScintilla(QsciScintilla::SCI_SETINDICATORCURRENT, long(LiveCheckIndicator));
        ed->SendScintilla(QsciScintilla::SCI_INDICATORFILLRANGE, a, std::max(1L, b - a));
        ErrorEditor = ed;
        ErrorTab = r.FileIndex;
        ErrorLine = r.LineNumber;
      }
      if (r.FileIndex != ProgramTab()) where = Window.TabCaption(r.FileIndex) + QStringLiteral(", ");
    } else if (!r.FileName.isEmpty()) {
      where = QFileInfo(r.FileName).fileName() + QStringLiteral(", ");
    }
    if (r.LineNumber >= 0) where += QStringLiteral("line %1: ").arg(r.LineNumber + 1);
    StatusLiveCheck->setText(where + r.Message);
  }
  // Emitted for every result that is shown, success included.
  emit LiveCheckShown();
}

// ---------------------------------------------------------------- places

std::optional<TLanguageHelp::TPlace> TLanguageHelp::PlaceAt(TKAPLEditor *editor, long position) const {
  // Converts a byte position into the editor's tab and a 0-based line and character column.
  // Returns nullopt for a null editor, a negative position or an editor that is in no tab.
  if (!editor || position < 0) return std::nullopt;
  TPlace p;
  for (int i = 0; i < Window.TabCount(); ++i)
    if (Window.Editor(i) == editor) p.Tab = i;
  if (p.Tab < 0) return std::nullopt;
  p.Line = int(editor->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, position));
  const long start = editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, long(p.Line));
  // The column counts characters, not bytes: the text between the line start and position is
  // measured as a QString.
  p.Column = int(editor->text(int(start), int(position)).size());
  return p;
}

long TLanguageHelp::PositionOf(TKAPLEditor *editor, int line, int column) const {
  const long start = editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, long(line));
  // The inverse of PlaceAt: the line's start plus the UTF-8 byte length of its first column
  // characters. A column past the line's end stops at the end of the line, before its break.
  return start + long(LineText(editor, line).left(column).toUtf8().size());
}

// Takes the help text for a place from the scan that covers its tab. On the error line, the live
// check's message comes first, separated by an empty line.
QString TLanguageHelp::HelpAt(const TPlace &p) {
  TKAPLEditor *ed = Window.Editor(p.Tab);
  const TProgramScan &scan = ScanFor(p.Tab);
  QString text = ContextHelpText(scan, LineText(ed, p.Line), p.Column, Module());
  if (p.Tab == ErrorTab && p.Line == ErrorLine && !ErrorMessage.isEmpty()) {
    const QString error = QStringLiteral("Error: ") + ErrorMessage;
    text = text.isEmpty() ? error : error + QStringLiteral("\n\n") + text;
  }
  return text;
}

void TLanguageHelp::ShowTip(TKAPLEditor *editor, long position, const QString &text) {
  // LastHelp keeps the text even when it is empty, and an empty text hides any tip.
  LastHelp = text;
  if (text.isEmpty()) {
    QToolTip::hideText();
    return;
  }
  const int x = int(editor->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0L, position));
  const int y = int(editor->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0L, position));
  const int line = int(editor->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, position));
  const int h = int(editor->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, long(line)));
  QWidget *view = editor->viewport();
  // The tip stays while the mouse is inside this rectangle: one line high, from 30 pixels left of
  // the position to 230 pixels right of it. The tip itself is shown below the line.
  const QRect area(x - 30, y, 60 + 200, h);
  QToolTip::showText(view->mapToGlobal(QPoint(x, y + h)), TipHtml(text), view, area);
}

void TLanguageHelp::ShowHover() {
  TKAPLEditor *ed = HoverEditor;
  if (!ed) return;
  // A point away from any character gives position -1, which PlaceAt rejects, so no tip appears.
  const long pos = ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMPOINTCLOSE, long(HoverPoint.x()),
                                     long(HoverPoint.y()));
  const std::optional<TPlace> p = PlaceAt(ed, pos);
  if (!p) return;
  ShowTip(ed, pos, HelpAt(*p));
}

void TLanguageHelp::ContextHelp() {
  TKAPLEditor *ed = Window.ActiveEditor();
  if (!ed) return;
  const long pos = ed->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const std::optional<TPlace> p = PlaceAt(ed, pos);
  if (!p) return;
  QString text = HelpAt(*p);
  // F1 at a place without help shows this hint instead of nothing.
  if (text.isEmpty())
    text = QStringLiteral("F1 shows the help of the instruction, keyword, parameter number, label or constant at the "
                          "caret; Help / KAPL reference lists them all.");
  ShowTip(ed, pos, text);
}

// ---------------------------------------------------------------- navigation

const TScanSymbol *TLanguageHelp::SymbolAt(const TPlace &p, const TProgramScan **scanOut) {
  // Finds the label or constant of the covering scan that the token at the place names. scanOut
  // receives that scan so the caller can resolve the symbol's file index. The result is nullptr
  // when there is no token or no such symbol.
  const TProgramScan &scan = ScanFor(p.Tab);
  *scanOut = &scan;
  const QString line = LineText(Window.Editor(p.Tab), p.Line);
  const TLineInfo info = AnalyzeLine(line);
  const TSourceToken *tok = info.TokenAt(p.Column);
  return tok ? scan.SymbolOf(line, *tok) : nullptr;
}

bool TLanguageHelp::ShowPlace(const TProgramScan &scan, int file, int line, int column, int length) {
  // Selects a span given by a scan file index, 0-based line, column and length. A file that is in
  // no tab is matched to a tab by QFileInfo equality, or opened in a new one. Returns false for a
  // bad file index or when no tab results.
  if (file < 0 || size_t(file) >= scan.Files.size()) return false;
  const TScanFile &f = scan.Files[size_t(file)];
  int tab = f.TabIndex;
  if (tab < 0) {
    for (int i = 0; i < Window.TabCount() && tab < 0; ++i)
      if (QFileInfo(Window.FileFlags(i).KAPLFileName) == QFileInfo(f.Path)) tab = i;
    if (tab < 0) tab = Window.OpenFileInNewTab(f.Path);
  }
  if (tab < 0 || tab >= Window.TabCount()) return false;
  Window.PageControl->setCurrentIndex(tab);
  TKAPLEditor *ed = Window.Editor(tab);
  ed->SendScintilla(QsciScintilla::SCI_SETSEL, PositionOf(ed, line, column), PositionOf(ed, line, column + length));
  ed->ensureLineVisible(line);
  ed->setFocus();
  return true;
}

bool TLanguageHelp::GoToDefinitionAt(const TPlace &p) {
  const TProgramScan *scan = nullptr;
  const TScanSymbol *s = SymbolAt(p, &scan);
  if (!s) return false;
  const int file = s->File, line = s->Line, col = s->Column, len = s->Length;
  return ShowPlace(*scan, file, line, col, len);
}

void TLanguageHelp::GoToDefinition() {
  TKAPLEditor *ed = Window.ActiveEditor();
  if (!ed) return;
  const long pos = ed->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const std::optional<TPlace> p = PlaceAt(ed, pos);
  // The tip appears when there is no place or symbol, and also when the definition could not be
  // shown.
  if (p && GoToDefinitionAt(*p)) return;
  ShowTip(ed, pos, QStringLiteral("No label or constant of the program at the caret."));
}

void TLanguageHelp::FindReferences() {
  TKAPLEditor *ed = Window.ActiveEditor();
  if (!ed) return;
  const long pos = ed->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const std::optional<TPlace> p = PlaceAt(ed, pos);
  const TProgramScan *scan = nullptr;
  const TScanSymbol *s = p ? SymbolAt(*p, &scan) : nullptr;
  if (!s) {
    ShowTip(ed, pos, QStringLiteral("No label or constant of the program at the caret."));
    return;
  }
  // The list is cleared only once a symbol was found, so a failed lookup keeps the previous
  // results.
  ReferenceList->clear();
  // References are found by name and kind, so a label and a constant with the same name are listed
  // apart.
  const std::vector<TSourcePlace> places = scan->References(s->Name, s->IsLabel);
  for (const TSourcePlace &r : places) {
    const TScanFile &f = scan->Files[size_t(r.File)];
    auto *item = new QListWidgetItem(QStringLiteral("%1, line %2: %3%4")
                                         .arg(ScanFileName(*scan, r.File))
                                         .arg(r.Line + 1)
                                         .arg(f.Text.value(r.Line).trimmed(),
                                              r.Definition ? QStringLiteral("   (definition)") : QString()),
                                     ReferenceList);
    // Items of open files keep the tab index and no path. Items of files read from disk keep tab
    // -1 and the path, which goToItem opens on a click.
    item->setData(irTab, f.TabIndex);
    item->setData(irPath, f.TabIndex >= 0 ? QString() : f.Path);
    item->setData(irLine, r.Line);
    item->setData(irColumn, r.Column);
    item->setData(irLength, r.Length);
  }
  ReferencesDock->setWindowTitle(QStringLiteral("References of %1 %2 (%3)")
                                     .arg(s->IsLabel ? QStringLiteral("label") : QStringLiteral("constant"), s->Name)
                                     .arg(places.size()));
  ReferencesDock->show();
  ReferencesDock->raise();
}

// Rebuilds the tree from the program's scan. Labels are split into subroutines and plain labels,
// then come the constants, then every include file with the place that includes it. Group rows
// carry no item data.
void TLanguageHelp::UpdateOutline() {
  if (Window.TabCount() == 0) return;
  const TProgramScan &scan = ScanFor(ProgramTab());
  OutlineTree->clear();
  const auto group = [this](const QString &title) {
    auto *g = new QTreeWidgetItem(OutlineTree, {title});
    g->setFirstColumnSpanned(true);
    return g;
  };
  const auto entry = [&](QTreeWidgetItem *parent, const QString &name, const QString &where, int file, int line,
                         int col, int len) {
    auto *i = new QTreeWidgetItem(parent, {name, where});
    const TScanFile &f = scan.Files[size_t(file)];
    i->setData(0, irTab, f.TabIndex);
    i->setData(0, irPath, f.TabIndex >= 0 ? QString() : f.Path);
    i->setData(0, irLine, line);
    i->setData(0, irColumn, col);
    i->setData(0, irLength, len);
  };
  const auto where = [&](const TScanSymbol &s) {
    return QStringLiteral("%1, line %2").arg(ScanFileName(scan, s.File)).arg(s.Line + 1);
  };
  QTreeWidgetItem *subs = group(QStringLiteral("Subroutines"));
  QTreeWidgetItem *labels = group(QStringLiteral("Labels"));
  QTreeWidgetItem *consts = group(QStringLiteral("Constants"));
  QTreeWidgetItem *files = group(QStringLiteral("Include files"));
  for (const TScanSymbol &s : scan.Labels) {
    const QString name = s.InterruptHandler ? s.Name + QStringLiteral(" (interrupt)") : s.Name;
    entry(s.Subroutine ? subs : labels, name, where(s), s.File, s.Line, s.Column, s.Length);
  }
  for (const TScanSymbol &s : scan.Constants) entry(consts, s.Name, where(s), s.File, s.Line, s.Column, s.Length);
  for (size_t f = 1; f < scan.Files.size(); ++f) {
    const TScanFile &sf = scan.Files[f];
    entry(files, sf.Name,
          QStringLiteral("%1, line %2").arg(ScanFileName(scan, sf.IncludedFrom)).arg(sf.IncludeLine + 1), int(f), 0, 0,
          0);
  }
  OutlineTree->expandAll();
  emit OutlineUpdated();
}

void TLanguageHelp::OutlineClicked(QTreeWidgetItem *item) {
  // Group rows have no parent and lead nowhere.
  if (!item || !item->parent()) return;
  const int tab = item->data(0, irTab).toInt();
  const QString path = item->data(0, irPath).toString();
  int t = tab;
  // A file that was not open when the tree was filled is matched to a tab by QFileInfo equality,
  // or opened in a new tab.
  if (t < 0) {
    for (int i = 0; i < Window.TabCount() && t < 0; ++i)
      if (QFileInfo(Window.FileFlags(i).KAPLFileName) == QFileInfo(path)) t = i;
    if (t < 0) t = Window.OpenFileInNewTab(path);
  }
  if (t < 0 || t >= Window.TabCount()) return;
  Window.PageControl->setCurrentIndex(t);
  TKAPLEditor *ed = Window.Editor(t);
  const int line = item->data(0, irLine).toInt(), col = item->data(0, irColumn).toInt();
  ed->SendScintilla(QsciScintilla::SCI_SETSEL, PositionOf(ed, line, col),
                    PositionOf(ed, line, col + item->data(0, irLength).toInt()));
  ed->ensureLineVisible(line);
  ed->setFocus();
}

void TLanguageHelp::ShowReference() {
  // The window is created on first use with the workbench as parent, then reused; closing it only
  // hides it.
  if (!Reference) Reference = new TFormKaplReference(&Window);
  Reference->show();
  Reference->raise();
  Reference->activateWindow();
}

// ---------------------------------------------------------------- completion

void TLanguageHelp::Complete() {
  if (TKAPLEditor *ed = Window.ActiveEditor()) ShowCompletion(ed, true);
}

void TLanguageHelp::CharAdded(TKAPLEditor *editor, int ch) {
  // A new line closes any open list.
  if (ch == '\n' || ch == '\r') {
    if (editor->isListActive()) editor->cancelList();
    return;
  }
  // Letters, digits and '_' extend a name, and in an include name '.', '/', '\' and '-' do too.
  // Any other character, a place with no completion context or an empty prefix closes the list
  // instead.
  const bool nameChar = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
  const long pos = editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const std::optional<TPlace> p = PlaceAt(editor, pos);
  if (!p) return;
  const TCompletionContext c = CompletionContextAt(LineText(editor, p->Line), p->Column);
  const bool fileChar = c.Kind == TCompletionContext::ccInclude && (ch == '.' || ch == '/' || ch == '\\' || ch == '-');
  if ((!nameChar && !fileChar) || c.Kind == TCompletionContext::ccNone || c.Prefix.isEmpty()) {
    if (editor->isListActive()) editor->cancelList();
    return;
  }
  ShowCompletion(editor, false);
}

void TLanguageHelp::ShowCompletion(TKAPLEditor *editor, bool explicitly) {
  const long pos = editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const std::optional<TPlace> p = PlaceAt(editor, pos);
  if (!p) return;
  const TCompletionContext c = CompletionContextAt(LineText(editor, p->Line), p->Column);
  if (c.Kind == TCompletionContext::ccNone) {
    if (editor->isListActive()) editor->cancelList();
    return;
  }
  // Typing uses the scan of the last pause; Ctrl+Space the present text.
  const bool usable = Scan && (ScanTab == p->Tab || Scan->FileOfTab(p->Tab) >= 0);
  // Ctrl+Space, or a cached scan that does not cover this tab, goes through ScanFor. Typing reuses
  // the last pause's scan even when the text has changed since.
  const TProgramScan &scan = explicitly || !usable ? ScanFor(p->Tab) : *Scan;
  QStringList tabNames;
  // For an include, the open tabs' file names are handed to IncludeFileNames along with the
  // options.
  if (c.Kind == TCompletionContext::ccInclude)
    for (int i = 0; i < Window.TabCount(); ++i) tabNames << Window.FileFlags(i).KAPLFileName;
  const std::vector<TCompletionEntry> entries =
      CompletionEntries(c, scan, Module(),
                        c.Kind == TCompletionContext::ccInclude ? IncludeFileNames(Options(ProgramTab()), tabNames)
                                                                : QStringList());
  if (entries.empty()) {
    if (editor->isListActive()) editor->cancelList();
    return;
  }
  // An entry that is what was typed comes first, so that it is the one selected.
  ListEntries.clear();
  // The first pass takes the entries whose insert text equals the prefix, ignoring case; it has no
  // limit. The second pass adds the rest until MaxListEntries entries in all, so exact matches are
  // never cut off.
  for (const TCompletionEntry &e : entries)
    if (e.Insert.compare(c.Prefix, Qt::CaseInsensitive) == 0) ListEntries.emplace_back(e.Display, e.Insert);
  for (const TCompletionEntry &e : entries) {
    if (ListEntries.size() >= MaxListEntries) break;
    if (e.Insert.compare(c.Prefix, Qt::CaseInsensitive) != 0) ListEntries.emplace_back(e.Display, e.Insert);
  }
  QStringList shown;
  for (const auto &e : ListEntries) shown << e.first;
  // Remembered so ListActivated and the Enter handling can find the typed prefix, which runs on
  // ListLine from ListPrefixStart to the caret.
  ListPrefixStart = c.PrefixStart;
  ListLine = p->Line;
  ListNavigated = false;
  editor->showUserList(ListId, shown);
}

void TLanguageHelp::ListActivated(TKAPLEditor *editor, const QString &chosen) {
  // Looks up the insert text by the chosen display text; when two entries share a display text,
  // the last one wins. It replaces the prefix, from ListPrefixStart up to the caret, leaving the
  // caret after the insert. Nothing happens when the caret left the list's line or moved before
  // the prefix.
  QString insert;
  for (const auto &e : ListEntries)
    if (e.first == chosen) insert = e.second;
  if (insert.isEmpty()) return;
  const long caret = editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const std::optional<TPlace> p = PlaceAt(editor, caret);
  if (!p || p->Line != ListLine || p->Column < ListPrefixStart) return;
  const long start = PositionOf(editor, ListLine, ListPrefixStart);
  const QByteArray bytes = insert.toUtf8();
  // The target range is in bytes: it starts at PositionOf and ends at the caret.
  editor->SendScintilla(QsciScintilla::SCI_SETTARGETSTART, start);
  editor->SendScintilla(QsciScintilla::SCI_SETTARGETEND, caret);
  editor->SendScintilla(QsciScintilla::SCI_REPLACETARGET, long(bytes.size()), bytes.constData());
  editor->SendScintilla(QsciScintilla::SCI_GOTOPOS, start + long(bytes.size()));
}

// ---------------------------------------------------------------- events

bool TLanguageHelp::eventFilter(QObject *watched, QEvent *event) {
  // Editor key events: every key stops a pending hover, and while a list is open the arrow and
  // page keys mark it as moved through. The filter never consumes a key.
  if (auto *ed = qobject_cast<TKAPLEditor *>(watched)) {
    if (event->type() == QEvent::KeyPress) {
      HoverTimer->stop();
      auto *k = static_cast<QKeyEvent *>(event);
      if (ed->isListActive()) {
        switch (k->key()) {
        case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
          ListNavigated = true;
          break;
        case Qt::Key_Return: case Qt::Key_Enter: {
          // The list takes Enter only when it was moved through or its entry adds to
          // the word; a word typed in full and Enter make a new line.
          const long caret = ed->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
          const std::optional<TPlace> p = PlaceAt(ed, caret);
          const QString typed = p && p->Line == ListLine && p->Column >= ListPrefixStart
                                    ? LineText(ed, p->Line).mid(ListPrefixStart, p->Column - ListPrefixStart)
                                    : QString();
          bool exact = false;
          for (const auto &e : ListEntries)
            if (e.second.compare(typed, Qt::CaseInsensitive) == 0) exact = true;
          // Cancelling the list before the editor sees the key lets Enter reach the text as a line
          // break.
          if (!ListNavigated && exact) ed->cancelList();
          break;
        }
        default:
          break;
        }
      }
    }
    return false;
  }
  // Any other watched object is an editor's viewport. A mouse move with no button held starts the
  // hover wait at that point, and leaving or any press stops it.
  auto *view = qobject_cast<QWidget *>(watched);
  auto *ed = view ? qobject_cast<TKAPLEditor *>(view->parentWidget()) : nullptr;
  if (!ed) return false;
  switch (event->type()) {
  case QEvent::MouseMove: {
    auto *m = static_cast<QMouseEvent *>(event);
    if (m->buttons() != Qt::NoButton) break;
    HoverEditor = ed;
    HoverPoint = m->position().toPoint();
    HoverTimer->start(HoverMs);
    break;
  }
  case QEvent::Leave:
    HoverTimer->stop();
    break;
  case QEvent::MouseButtonPress: {
    HoverTimer->stop();
    auto *m = static_cast<QMouseEvent *>(event);
    // Ctrl with the left button goes to the definition and consumes the press only when that
    // worked. Otherwise the click places the caret as usual.
    if (m->button() == Qt::LeftButton && (m->modifiers() & Qt::ControlModifier)) {
      const QPoint pt = m->position().toPoint();
      const long pos = ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMPOINTCLOSE, long(pt.x()), long(pt.y()));
      const std::optional<TPlace> p = PlaceAt(ed, pos);
      if (p && GoToDefinitionAt(*p)) return true;
    }
    break;
  }
  default:
    break;
  }
  return false;
}

TLanguageHelp *InstallLanguageHelp(TFEditor &w, std::function<int()> moduleType) {
  // Creates the help with the window as its QObject parent and binds the workbench commands to it.
  // The View menu items and the docks stay in step both ways: the command shows or hides the dock
  // by the item's check state, and the dock's visibility sets the check.
  auto *help = new TLanguageHelp(w, std::move(moduleType));
  w.InstallCommand(QStringLiteral("ContextHelp"), [help] { help->ContextHelp(); });
  w.InstallCommand(QStringLiteral("KaplReference"), [help] { help->ShowReference(); });
  w.InstallCommand(QStringLiteral("Complete"), [help] { help->Complete(); });
  w.InstallCommand(QStringLiteral("GoToDefinition"), [help] { help->GoToDefinition(); });
  w.InstallCommand(QStringLiteral("FindReferences"), [help] { help->FindReferences(); });
  w.InstallCommand(QStringLiteral("Outline"), [help, &w] { help->OutlineDock->setVisible(w.ItemOutline->isChecked()); });
  w.InstallCommand(QStringLiteral("References"),
                   [help, &w] { help->ReferencesDock->setVisible(w.ItemReferences->isChecked()); });
  QObject::connect(help->OutlineDock, &QDockWidget::visibilityChanged, w.ItemOutline, &QAction::setChecked);
  QObject::connect(help->ReferencesDock, &QDockWidget::visibilityChanged, w.ItemReferences, &QAction::setChecked);
  return help;
}
