/*
 * Runs a disassembly in a modal progress window and either puts the listing into an editor tab or
 * hands it back. ShowDisassemblerWindow and DisassembleIntoEditor copy each instruction's code
 * word into a local vector, build the window over a span of it and call exec(). After the first
 * show, Run passes the words to Disassemble with two callbacks: one asks Abort or Ignore for each
 * word that cannot be decoded, the other updates the count. Run writes the decoded lines to the
 * tab, or the caller reads them through Result().
 */
#include "lang/ui/formdisassembler.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <vector>

#include "core/userdialogs.h"

// Words is a view, not a copy: the vector behind it must live until Run has finished, as the
// locals in both callers below do.
TFormDisassembler::TFormDisassembler(TEditorServices &editor, TMessageService &messages,
                                     std::span<const TInstructionWord> words, int tab,
                                     const QString &header, QWidget *mainWindow)
    : TRunOnceDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), Editor(editor),
      Messages(messages), Words(words), Tab(tab), Header(header) {
  setObjectName(QStringLiteral("FormDisassembler"));
  setWindowTitle(QStringLiteral("KAPL Disassembler"));
  setModal(true);
  PnlAsmState = new QFrame(this);
  PnlAsmState->setObjectName(QStringLiteral("PnlAsmState"));
  PnlAsmState->setFrameShape(QFrame::StyledPanel);
  StaticMessage = new QLabel(QStringLiteral(" Disassembling"), PnlAsmState);
  StaticMessage->setObjectName(QStringLiteral("StaticMessage"));
  QFont bold = StaticMessage->font();
  bold.setBold(true);
  StaticMessage->setFont(bold);
  StaticTotalInstr = new QLabel(QStringLiteral(" Total instructions:"), PnlAsmState);
  StaticTotalInstr->setObjectName(QStringLiteral("StaticTotalInstr"));
  for (QLabel *l : {StaticMessage, StaticTotalInstr}) {
    l->setFrameShape(QFrame::StyledPanel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumHeight(22);
  }
  auto *panel = new QVBoxLayout(PnlAsmState);
  panel->addWidget(StaticMessage);
  panel->addWidget(StaticTotalInstr);
  BtnOK = new QPushButton(QStringLiteral("&OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setEnabled(false);
  BtnOK->setDefault(true);
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtnOK);
  buttons->addStretch();
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(PnlAsmState);
  layout->addLayout(buttons);
  setFixedSize(320, 130);
  CenterOn(mainWindow);
}

void TFormDisassembler::Run() {
  if (RunDone) return;
  BeginRun();
  QCoreApplication::processEvents();
  try {
    Disassembly = Disassemble(
        Words, Header,
        [this](const QString &text) {
          // Any answer other than Ignore, including closing the box, aborts the decoding.
          const int answer = Messages.ShowMessageBox(text, mkError, mbAbort | mbIgnore);
          return answer == mrIgnore ? dcIgnore : dcAbort;
        },
        [this](int count) {
          StaticTotalInstr->setText(QStringLiteral(" Total instructions: %1").arg(count));
          // Events are processed at every count update, so the figure is painted during a long
          // decoding.
          QCoreApplication::processEvents();
        });
    // The text goes into the tab in one piece, so that the editor repaints once.
    if (Tab >= 0) Editor.SetTabText(Tab, Disassembly.Lines.join(QLatin1Char('\n')));
    StaticMessage->setText(Disassembly.StatusText);
  } catch (const std::exception &e) {
    // The window still ends normally. If Disassemble itself throws, Disassembly stays as it was
    // constructed.
    Messages.ReportFailure(QString::fromLocal8Bit(e.what()));
  }
  EndRun();
  BtnOK->setEnabled(true);
  BtnOK->setFocus();
}

QStringList ShowDisassemblerWindow(TEditorServices &editor, TMessageService &messages,
                                   const std::vector<TInstruction> &program, const QString &header,
                                   QWidget *mainWindow) {
  std::vector<TInstructionWord> words;
  words.reserve(program.size());
  for (const TInstruction &i : program) words.push_back(i.Code);
  // A tab of -1 keeps Run from writing into the editor; the lines are returned instead.
  TFormDisassembler form(editor, messages, words, -1, header, mainWindow);
  form.exec();
  return form.Result().Lines;
}

int DisassembleIntoEditor(TEditorServices &editor, TMessageService &messages,
                          const std::vector<TInstruction> &program, bool readBackError,
                          QWidget *mainWindow) {
  // An empty read-back opens no tab and shows no window.
  if (program.empty()) return -1;
  std::vector<TInstructionWord> words;
  words.reserve(program.size());
  for (const TInstruction &i : program) words.push_back(i.Code);
  const int tab = editor.TabForNewText();
  TFormDisassembler form(editor, messages, words, tab,
                         DisassemblyHeaderLine(QDateTime::currentDateTime()), mainWindow);
  form.exec();
  // The warning appears only after the window has closed, when the listing is already in the tab.
  if (readBackError)
    messages.ShowMessageBox(QStringLiteral("The KAPL program readback had been aborted.\r"
                                           "The disassembled program may be incomplete."),
                            mkWarning, mbOK);
  // SetTabText has run the edit-change handling of the tab.
  editor.SetDownloaded(!readBackError);
  // The tab is returned even when the decoding was aborted part way.
  return tab;
}
