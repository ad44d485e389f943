// The program commands as the main window runs them (TProgramUi): the transfer window
// over the request engine and a virtual module, the disassembler window after a
// read-back, program control, and ProgramLength following the program list.

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "scripteddialogs.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "lang/ui/formdisassembler.h"
#include "program/ui/formdownload.h"
#include "program/ui/programui.h"
#include "sim/virtualtransport.h"

namespace {

// The main window's editor services, as a list of texts.
class TTextEditor : public TEditorServices {
public:
  // One entry per tab; Texts holds that tab's text at the same index.
  std::vector<std::unique_ptr<TFileFlags>> Files;
  // Starts with one empty text to match the single file that the constructor creates.
  QStringList Texts{QString()};
  // Lets the first new text reuse tab 0, which is why the disassembly lands in Texts[0].
  bool FirstUntouched = true;
  // Main is -1, meaning no tab is marked as the main file.
  int Active = 0, Main = -1;
  bool IsAssembled = true, IsDownloaded = false;
  QString Panels[7];
  TTextEditor() { Files.push_back(std::make_unique<TFileFlags>(QStringLiteral("/tmp/main.kpl"))); }

  int TabCount() const override { return int(Files.size()); }
  int ActiveTab() const override { return Active; }
  TFileFlags &FileFlags(int tab) override { return *Files[size_t(tab)]; }
  QString TabCaption(int tab) const override {
    // The caption is the last path segment, for example "main.kpl" from "/tmp/main.kpl".
    return Files[size_t(tab)]->KAPLFileName.section(QLatin1Char('/'), -1);
  }
  QString TabText(int tab) const override { return Texts[tab]; }
  QStringList TabLines(int tab) const override { return Texts[tab].split(QLatin1Char('\n')); }
  void ActivateTab(int tab) override { Active = tab; }
  int OpenFileInNewTab(const QString &f) override {
    Files.push_back(std::make_unique<TFileFlags>(f));
    Texts << QString();
    return int(Files.size()) - 1;
  }
  int TabForNewText() override {
    if (FirstUntouched) {
      FirstUntouched = false;
      return 0;
    }
    return OpenFileInNewTab(QString());
  }
  void SetTabText(int tab, const QString &text) override {
    Texts[tab] = text;
    // Any text change marks the program as not assembled, which the disassemble test checks.
    IsAssembled = false;
  }
  int MainFile() const override { return Main; }
  bool Assembled() const override { return IsAssembled; }
  void SetAssembled(bool on) override { IsAssembled = on; }
  bool Downloaded() const override { return IsDownloaded; }
  void SetDownloaded(bool on) override { IsDownloaded = on; }
  void Throwback(int, const QString &, int) override {}
  void HighlightLine(int, int) override {}
  void ClearHighlight() override {}
  void SetEditorsReadOnly(bool) override {}
  void ClearGutterMarks(int) override {}
  void SetGutterMark(int, int, TGutterMark) override {}
  void SetCurrentLineMark(int, int) override {}
  void UpdateCloseEnabled() override {}
  void SetStatusPanel(int p, const QString &t) override { Panels[p] = t; }
  QString StatusPanel(int p) const override { return Panels[p]; }
};

} // namespace

class TestProgramUi : public QObject {
  Q_OBJECT

  TGlobalSettings settings;
  TScriptedDialogs dialogs;
  TVirtualClock clock;
  std::unique_ptr<TVirtualModule> module;
  std::unique_ptr<TRequestEngine> engine;
  std::unique_ptr<QTimer> drive;

private slots:
  void init() {
    // Each test starts from default settings with the virtual module selected, a fresh module and
    // a fresh engine.
    settings = TGlobalSettings();
    settings.ConnectionType = ctVirtualModule;
    dialogs.Reset();
    module = std::make_unique<TVirtualModule>(clock);
    engine = std::make_unique<TRequestEngine>(settings, dialogs);
    engine->SetClock(clock);
    InstallVirtualModule(*engine, *module);
    drive = std::make_unique<QTimer>();
    // Each tick advances the virtual clock by 1, steps the module and wakes the engine; with
    // interval 0 it runs whenever the event loop is idle, including inside modal windows.
    connect(drive.get(), &QTimer::timeout, this, [this] {
      clock.Advance(1);
      module->Advance();
      engine->Wake();
    });
    drive->start(0);
  }
  void cleanup() {
    // Fails the test if any expected dialog was not shown.
    dialogs.VerifyAllAnswered();
    // The timer is destroyed first because its handler uses the engine and the module, and the
    // engine goes before the module it was given.
    drive.reset();
    engine.reset();
    module.reset();
  }

  void downloadRunStop() {
    TTextEditor editor;
    std::vector<TInstruction> program;
    int programLength = 0;
    int assembles = 0;
    TProgramUi ui(*engine, settings, dialogs, editor, program, programLength,
                  [&] {
                    ++assembles;
                    // A counting loop.
                    program.clear();
                    for (auto w : {MakeInstructionWord(19, 0, 0, 1), MakeInstructionWord(22, 0, 0, 0)}) {
                      TInstruction i;
                      i.Code = w;
                      program.push_back(i);
                    }
                    editor.IsAssembled = true;
                  },
                  nullptr);
    // With the program not assembled, Download first asks the AssembleFirst question; the Yes
    // answer triggers the assemble callback exactly once.
    editor.IsAssembled = false;
    settings.AutoCloseDownload = true; // the window closes itself after success
    dialogs.ExpectMessage(TransferText::AssembleFirst, mkInformation, mbYes | mbNo, mrYes);
    ui.ItemDownloadClick();
    QCOMPARE(assembles, 1);
    // ProgramLength follows the assembled list of two instructions.
    QCOMPARE(programLength, 2);
    QVERIFY(editor.IsDownloaded);
    // Byte 0 of stored word 1 is opcode 22, the second instruction of the loop.
    QCOMPARE(module->ProgramWord(1)[0], uint8_t(22));
    // The transfer gives up the transport once it is done, as it does after each run command.
    QVERIFY(!engine->ActiveTransport());

    ui.ItemRunClick();
    QCOMPARE(module->AppState(), asRunning);
    ui.ItemStopClick();
    QVERIFY(module->AppState() != asRunning);
    ui.ItemContinueClick();
    QCOMPARE(module->AppState(), asRunning);
    QVERIFY(!engine->ActiveTransport());
  }

  void disassemble() {
    TTextEditor editor;
    std::vector<TInstruction> program;
    int programLength = 0;
    TProgramUi ui(*engine, settings, dialogs, editor, program, programLength, {}, nullptr);
    module->LoadProgram({MakeInstructionWord(1, 0, 0, 500), MakeInstructionWord(22, 0, 0, 0)});
    // Closes the disassembler window once its work is done (the transfer window closes
    // by itself in read-back mode).
    QTimer closer;
    bool sawDisassembler = false;
    connect(&closer, &QTimer::timeout, this, [&] {
      if (auto *f = qobject_cast<TFormDisassembler *>(QApplication::activeModalWidget())) {
        sawDisassembler = true;
        if (f->BtnOK->isEnabled()) f->BtnOK->click();
      }
    });
    closer.start(5);
    ui.ItemDisassembleClick();
    QVERIFY(sawDisassembler);
    QCOMPARE(programLength, 2);
    const QStringList lines = editor.Texts[0].split('\n');
    QVERIFY(lines[0].startsWith("//KAPL disassembly at "));
    // The jump target at address 0 gets the label Lbl0, which the jump on the next line refers to.
    QCOMPARE(lines[1], QString("Lbl0:     ROR 0, 500"));
    QCOMPARE(lines[2], QString("          JA Lbl0"));
    // The editor text now matches the module, so it counts as downloaded, while SetTabText cleared
    // the assembled flag.
    QVERIFY(editor.IsDownloaded);
    QVERIFY(!editor.IsAssembled);
    QVERIFY(!engine->ActiveTransport());
  }
};

QTEST_MAIN(TestProgramUi)
#include "test_programui.moc"
