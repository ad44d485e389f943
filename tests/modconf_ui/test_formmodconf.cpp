// The "Configure a Module" dialog driven by mouse and keyboard against a module played
// by the test: its pages and controls, the apply buttons, the key filters with their
// beep, the grids and their check, the graph page and its drawing, the hourglass,
// closing while a transfer runs, and the interface opened around the dialog.
#include <QtTest>

#include "modconf/ui/formmodconf.h"
#include "modconf/ui/shapeview.h"
#include "modconf/ui/tablegrid.h"
#include "scriptedmodule.h"
#include "sim/virtualmodule.h"
#include "sim/virtualtransport.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>

namespace {

QStringList Items(QComboBox *cb) {
  QStringList s;
  for (int i = 0; i < cb->count(); ++i) s << cb->itemText(i);
  return s;
}

// Types text key by key into whatever has the focus (a cell's editor once editing
// has started), beginning with start.
void Type(QWidget *start, const QString &text) {
  for (QChar c : text) {
    QWidget *w = QApplication::focusWidget() ? QApplication::focusWidget() : start;
    QTest::keyClick(w, c.toLatin1());
  }
}

// Replaces the text of a field by typing.
void Retype(QWidget *field, const QString &text) {
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, text);
}

// Clicks a cell of a grid, types into it and ends the editing with Return.
void TypeCell(TTableGrid *grid, int entry, const QString &text) {
  const QModelIndex idx = grid->model()->index(entry / 16, entry % 16);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(idx).center());
  Type(grid, text);
  QWidget *w = QApplication::focusWidget() ? QApplication::focusWidget() : grid;
  QTest::keyClick(w, Qt::Key_Return);
  QCoreApplication::processEvents(); // the cell takes the text from a queued call
}

bool HourglassShown() {
  return QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

} // namespace

class TestFormModConf : public QObject {
  Q_OBJECT

  std::unique_ptr<TScriptedRig> rig;
  std::unique_ptr<TFormModConf> form;
  TScriptedModule &Module() { return *rig->module; }
  TScriptedDialogs &Dialogs() { return rig->dialogs; }

  TFormModConf &Open(int page = 0) {
    form = std::make_unique<TFormModConf>(*rig->engine, rig->dialogs);
    form->show();
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form.get())) qWarning("dialog not active");
    if (page) form->PageControl->setCurrentIndex(page);
    return *form;
  }

private slots:
  void init() { rig = std::make_unique<TScriptedRig>(); }
  void cleanup() {
    form.reset();
    Dialogs().VerifyAllAnswered();
    rig.reset();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  }

  void pagesAndControls();
  void applyButtonsSendTheirField_data();
  void applyButtonsSendTheirField();
  void canIdKeyFilter();
  void numberFieldsKeepTheirRange_data();
  void numberFieldsKeepTheirRange();
  void applySendsWhatIsShown();
  void applyWorksOnTheCurveAsItStarted();
  void lettersAreFreeOnTheirPage_data();
  void lettersAreFreeOnTheirPage();
  void otherPage();
  void gridTypingIsFiltered();
  void gridCheckBlocksSetAndSave_data();
  void gridCheckBlocksSetAndSave();
  void driverGetAndFiles();
  void graphPage();
  void shapeDrawing();
  void calculate_data();
  void calculate();
  void hourglassDuringTransfers();
  void closeDuringTransfer_data();
  void closeDuringTransfer();
  void showOpensAndClosesInterface();
  void showWithoutInterface();
  void tablesOnVirtualModule();
};

void TestFormModConf::pagesAndControls() {
  TFormModConf &f = Open();
  QCOMPARE(f.windowTitle(), QString("Configure a Module"));
  QStringList tabs;
  for (int i = 0; i < f.PageControl->count(); ++i) tabs << f.PageControl->tabText(i);
  QCOMPARE(tabs, (QStringList{"RS&232 / RS485", "CA&N", "&Drivers (VRAX-3110, VRAX-6110)", "M&icrostepping (Graph)",
                              "Microstepping (&Table)", "&Other"}));
  QCOMPARE(f.PageControl->currentIndex(), 0);
  // Moving and closing only: no minimise, maximise or resizing.
  QVERIFY(!(f.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  QVERIFY(f.windowFlags() & Qt::WindowCloseButtonHint);
  QCOMPARE(f.minimumSize(), f.maximumSize());

  QCOMPARE(f.EditModAddr->value(), 1);
  QCOMPARE(f.EditModAddr->minimum(), 1);
  QCOMPARE(f.EditModAddr->maximum(), 255);
  QCOMPARE(f.EditReplyAddr->value(), 2);
  QCOMPARE(f.EditPauseTime->value(), 0);
  QCOMPARE(f.EditPauseTime->maximum(), 255);
  QCOMPARE(Items(f.CbBaud), (QStringList{"9600", "14400", "19200", "28800", "38400", "57600", "76800", "115200"}));
  QCOMPARE(f.CbBaud->currentText(), QString("9600"));
  QCOMPARE(f.LblHint->text(), QString("Hint: Set telegram pause time to 0 for RS232 and\n"
                                      "to 15..20 for RS485 with RS232 /RS485 converters."));
  QCOMPARE(f.BtnModAddr->text() + f.BtnReplyAddr->text() + f.BtnBaud->text() + f.BtnPauseTime->text(),
           QString("&ApplyA&pplyApp&lyAppl&y"));
  QCOMPARE(f.EditCANRecvID->text(), QString("1"));
  QCOMPARE(f.EditCANSendID->text(), QString("2"));
  QCOMPARE(f.EditCANRecvID->toolTip(), QString("Use '$' for hexadecimal numbers."));
  QCOMPARE(f.EditCANSendID->toolTip(), QString("Use '$' for hexadecimal numbers."));
  QCOMPARE(Items(f.CbCANBitRate), (QStringList{"10", "20", "50", "100", "125", "250", "500", "1000"}));
  QCOMPARE(f.CbCANBitRate->currentText(), QString("250"));
  QCOMPARE(f.EditSPI_CLKDIV->value(), 255);
  QCOMPARE(f.EditLSMD->maximum(), 2);
  QVERIFY(f.LblDriverWarning->text().contains("VRAX-3110") && f.LblDriverWarning->text().contains("VRAX-6110"));
  for (TTableGrid *g : {f.GridDrivers, f.GridMStep}) {
    QCOMPARE(g->rowCount(), 4);
    QCOMPARE(g->columnCount(), 16);
    QCOMPARE(g->horizontalHeaderItem(10)->text(), QString("A"));
    QCOMPARE(g->verticalHeaderItem(3)->text(), QString("30"));
    for (const QString &c : g->Cells()) QVERIFY(c.isEmpty());
  }
  // Both sigma fields start at 0, which gives the graph the default table.
  QCOMPARE(f.EditSigma->value(), 0.0);
  QCOMPARE(f.EditMStepSigma->value(), 0.0);
  QCOMPARE(f.EditSigma->minimum(), -1.0);
  QCOMPARE(f.EditOffset->maximum(), 10.0);
  QCOMPARE(f.StepTable, DefaultMicrostepTable);
  QCOMPARE(f.PBShape->Table(), DefaultMicrostepTable);
  for (QLabel *l : {f.StaticVersion, f.StaticEEPROM, f.StaticAutostart}) QVERIFY(l->text().isEmpty());
  QVERIFY(Module().Sent.isEmpty()); // opening sends nothing
}

void TestFormModConf::applyButtonsSendTheirField_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("typed"); // empty: the list's last entry by the End key
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("value");
  QTest::newRow("module address") << "EditModAddr" << "17" << 66 << 17;
  QTest::newRow("reply address") << "EditReplyAddr" << "254" << 76 << 254;
  QTest::newRow("baud rate") << "CbBaud" << "" << 65 << 7;
  QTest::newRow("pause time") << "EditPauseTime" << "18" << 75 << 18;
  QTest::newRow("module CAN ID") << "EditCANRecvID" << "$7F" << 71 << 127;
  QTest::newRow("reply CAN ID") << "EditCANSendID" << "1000" << 70 << 1000;
  QTest::newRow("bit rate") << "CbCANBitRate" << "" << 69 << 8;
}

void TestFormModConf::applyButtonsSendTheirField() {
  QFETCH(QString, field);
  QFETCH(QString, typed);
  QFETCH(int, type);
  QFETCH(int, value);
  TFormModConf &f = Open();
  QWidget *w = f.findChild<QWidget *>(field);
  QVERIFY(w);
  f.PageControl->setCurrentWidget(w->parentWidget());
  if (typed.isEmpty()) {
    w->setFocus();
    QTest::keyClick(w, Qt::Key_End);
  } else {
    Retype(w, typed);
  }
  const QMap<QString, QPushButton *> buttons{
      {"EditModAddr", f.BtnModAddr},     {"EditReplyAddr", f.BtnReplyAddr}, {"CbBaud", f.BtnBaud},
      {"EditPauseTime", f.BtnPauseTime}, {"EditCANRecvID", f.BtnCANRecvID}, {"EditCANSendID", f.BtnCANSendID},
      {"CbCANBitRate", f.BtnCANBitRate}};
  Dialogs().ExpectInfo("The parameter has been changed successfuly");
  QTest::mouseClick(buttons[field], Qt::LeftButton);
  QCOMPARE(Module().Requests(), QStringList{QString("9/%1").arg(type)});
  QCOMPARE(FrameValue(Module().Sent.at(0)), value);
}

void TestFormModConf::canIdKeyFilter() {
  TFormModConf &f = Open(1);
  QLineEdit *e = f.EditCANRecvID;
  Retype(e, "$7f");
  QCOMPARE(e->text(), QString("$7F"));
  QCOMPARE(Dialogs().Beeps(), 0);
  QTest::keyClicks(e, "g-x ");
  QCOMPARE(e->text(), QString("$7F"));
  QCOMPARE(Dialogs().Beeps(), 4);
  QTest::keyClick(e, Qt::Key_Backspace);
  QTest::keyClick(e, Qt::Key_Left); // keys that type nothing keep their meaning
  QCOMPARE(e->text(), QString("$7"));
  QCOMPARE(Dialogs().Beeps(), 4);
  // A text that is still no number is refused before anything is sent.
  Retype(e, "1a");
  QCOMPARE(e->text(), QString("1A"));
  Dialogs().ExpectError("'1A' is not a valid integer value");
  QTest::mouseClick(f.BtnCANRecvID, Qt::LeftButton);
  Retype(f.EditCANSendID, "$");
  Dialogs().ExpectError("'$' is not a valid integer value");
  QTest::mouseClick(f.BtnCANSendID, Qt::LeftButton);
  QVERIFY(Module().Sent.isEmpty());
}

void TestFormModConf::numberFieldsKeepTheirRange_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<int>("beeps");
  QTest::newRow("module address 300") << "EditModAddr" << "300" << "30" << 1;
  QTest::newRow("module address 0") << "EditModAddr" << "0" << "" << 1;
  QTest::newRow("module address 255") << "EditModAddr" << "255" << "255" << 0;
  QTest::newRow("a letter") << "EditReplyAddr" << "1x2" << "12" << 1;
  QTest::newRow("pause time 256") << "EditPauseTime" << "256" << "25" << 1;
  QTest::newRow("pause time 0") << "EditPauseTime" << "0" << "0" << 0;
  QTest::newRow("SPI_CLKDIV 999") << "EditSPI_CLKDIV" << "999" << "99" << 1;
  QTest::newRow("LSMD 3") << "EditLSMD" << "3" << "" << 1;
  QTest::newRow("sigma -1.5") << "EditSigma" << "-1.5" << "-1." << 1;
  QTest::newRow("sigma -0.25") << "EditSigma" << "-0.25" << "-0.25" << 0;
  QTest::newRow("offset 12") << "EditMStepOffset" << "12" << "1" << 1;
}

// A key that would take a number field beyond its range is refused with a beep, as
// the hexadecimal fields refuse theirs: "300" in a field of 1..255 shows "30" and the
// user hears that the last key did not take.
void TestFormModConf::numberFieldsKeepTheirRange() {
  QFETCH(QString, field);
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  QFETCH(int, beeps);
  TFormModConf &f = Open();
  auto *box = f.findChild<QAbstractSpinBox *>(field);
  QVERIFY(box);
  QWidget *page = box;
  while (page && f.PageControl->indexOf(page) < 0) page = page->parentWidget();
  QVERIFY(page);
  f.PageControl->setCurrentWidget(page);
  Retype(box, typed);
  QCOMPARE(box->text(), shown);
  QCOMPARE(Dialogs().Beeps(), beeps);
}

// Apply sends the value the field shows: what was typed within the range, or, for a
// field left empty, its value shown again.
void TestFormModConf::applySendsWhatIsShown() {
  TFormModConf &f = Open();
  Retype(f.EditModAddr, "300");
  Dialogs().ExpectInfo("The parameter has been changed successfuly");
  QTest::mouseClick(f.BtnModAddr, Qt::LeftButton);
  QCOMPARE(Module().Requests(), QStringList{"9/66"});
  QCOMPARE(FrameValue(Module().Sent.at(0)), 30);
  QCOMPARE(f.EditModAddr->text(), QString("30"));
  // Emptied, then applied by its letter (no click takes the focus away first).
  Retype(f.EditModAddr, "");
  QCOMPARE(f.EditModAddr->text(), QString());
  Dialogs().ExpectInfo("The parameter has been changed successfuly");
  QTest::keyClick(&f, Qt::Key_A, Qt::AltModifier);
  QTRY_COMPARE(Module().Sent.size(), 2);
  QCOMPARE(FrameValue(Module().Sent.at(1)), 30);
  QCOMPARE(f.EditModAddr->text(), QString("30"));
}

// Changing sigma while Apply writes the curve: the module gets the curve as it was
// when Apply was pressed, whole, and sigma cannot be changed until the transfer ends.
void TestFormModConf::applyWorksOnTheCurveAsItStarted() {
  TFormModConf &f = Open(3);
  Retype(f.EditSigma, "-0.5");
  const TStepTable before = f.StepTable;
  QList<bool> sigmaEnabled;
  Module().Override = [&](const TFrame &fr) -> std::optional<QByteArray> {
    sigmaEnabled << f.EditSigma->isEnabled();
    // While the module takes the fifth table parameter, the user types a new sigma.
    if (fr[1] == 9 && fr[2] == 27)
      QTimer::singleShot(0, &f, [&f] {
        QTest::keyClick(f.EditSigma, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f.EditSigma, "0.7");
      });
    return fr[1] == 136 ? VersionFrame("1161V140") : ReplyFrame(100, fr[1], FrameValue(fr));
  };
  QTest::mouseClick(f.BtnGraphApply, Qt::LeftButton);
  QCOMPARE(Module().Requests().size(), 18); // 136, 16 x SGP, STGP
  for (int k = 0; k < 16; ++k) QCOMPARE(FrameValue(Module().Sent.at(1 + k)), PackEntries(before, k));
  QVERIFY(!sigmaEnabled.contains(true));
  QVERIFY(f.EditSigma->isEnabled() && f.EditOffset->isEnabled());
  QCOMPARE(f.EditSigma->value(), -0.5);
  QCOMPARE(f.StepTable, before);
}

void TestFormModConf::lettersAreFreeOnTheirPage_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("request"); // the request the button sends, or "" for a question only
  QTest::addColumn<QString>("question");
  QTest::newRow("Alt+O: On") << int(Qt::Key_O) << "" << AutostartOnQuestionText;
  QTest::newRow("Alt+F: Off") << int(Qt::Key_F) << "" << AutostartOffQuestionText;
  QTest::newRow("Alt+R: factory default") << int(Qt::Key_R) << "" << FactoryDefaultQuestionText;
  QTest::newRow("Alt+A: auto start state") << int(Qt::Key_A) << "10/77" << "";
  QTest::newRow("Alt+S: EEPROM state") << int(Qt::Key_S) << "10/73" << "";
}

// On the Other page every letter presses its own button: none is shared with a tab
// (Alt+T still shows the table page), with Close or with another button of the page.
void TestFormModConf::lettersAreFreeOnTheirPage() {
  QFETCH(int, key);
  QFETCH(QString, request);
  QFETCH(QString, question);
  TFormModConf &f = Open();
  QTest::keyClick(&f, Qt::Key_O, Qt::AltModifier);
  QCOMPARE(f.PageControl->currentWidget(), f.TabOther);
  if (!question.isEmpty()) Dialogs().ExpectConfirm(question, false);
  QTest::keyClick(&f, Qt::Key(key), Qt::AltModifier);
  if (!question.isEmpty()) QTRY_VERIFY(Dialogs().AllAnswered());
  else QTRY_COMPARE(Module().Requests(), QStringList{request});
  QCOMPARE(f.PageControl->currentWidget(), f.TabOther);
  // The letters of the Other page's buttons: each one, once.
  QString letters;
  for (const QPushButton *b : f.TabOther->findChildren<QPushButton *>()) {
    const qsizetype amp = b->text().indexOf('&');
    QVERIFY2(amp >= 0, qPrintable(b->text()));
    letters += b->text().at(amp + 1).toUpper();
  }
  for (QChar c : letters) QCOMPARE(letters.count(c), 1);
  // Alt+T shows the table page and leaves the auto start state alone.
  QTest::keyClick(&f, Qt::Key_T, Qt::AltModifier);
  QCOMPARE(f.PageControl->currentWidget(), f.TabTable);
  QCOMPARE(f.PageControl->tabText(5), QString("&Other"));
  QTest::keyClick(&f, Qt::Key_O, Qt::AltModifier);
  QCOMPARE(f.PageControl->currentWidget(), f.TabOther);
  QCOMPARE(Module().Sent.size(), request.isEmpty() ? 0 : 1);
}

void TestFormModConf::otherPage() {
  TFormModConf &f = Open(5);
  Module().Version = "C123V140";
  QTest::mouseClick(f.BtnVersionGet, Qt::LeftButton);
  QCOMPARE(f.StaticVersion->text(), QString("VRAX-C123 V1.40"));
  Module().Globals[73] = 0;
  QTest::mouseClick(f.BtnEEPROMState, Qt::LeftButton);
  QCOMPARE(f.StaticEEPROM->text(), QString("unlocked"));
  // The module keeps the lock bit as it is written.
  Module().Override = [this](const TFrame &fr) -> std::optional<QByteArray> {
    if (fr[1] == 9 && fr[2] == 73) Module().Globals[73] = FrameValue(fr) == EepromLockCode;
    else if (fr[1] == 9) Module().Globals[fr[2]] = FrameValue(fr);
    return ReplyFrame(100, fr[1], fr[1] == 10 ? Module().Globals[fr[2]] : FrameValue(fr));
  };
  Dialogs().ExpectConfirm(LockQuestionText, true);
  QTest::mouseClick(f.BtnLock, Qt::LeftButton);
  QCOMPARE(f.StaticEEPROM->text(), QString("locked"));
  // A refused unlock leaves the text.
  Module().Override = nullptr;
  Module().RefuseCommand[{9, 73}] = 4;
  Dialogs().ExpectConfirm(UnlockQuestionText, true).ExpectError("The EEPROM could not be unlocked!");
  QTest::mouseClick(f.BtnUnlock, Qt::LeftButton);
  QCOMPARE(f.StaticEEPROM->text(), QString("locked"));
  Dialogs().ExpectConfirm(AutostartOnQuestionText, true);
  QTest::mouseClick(f.BtnAutostartOn, Qt::LeftButton);
  QCOMPARE(f.StaticAutostart->text(), QString("active"));
  // Factory default: no message, both state texts cleared, the version stays.
  Dialogs().ExpectConfirm(FactoryDefaultQuestionText, true);
  QTest::mouseClick(f.BtnFactoryDefault, Qt::LeftButton);
  QVERIFY(f.StaticEEPROM->text().isEmpty() && f.StaticAutostart->text().isEmpty());
  QCOMPARE(f.StaticVersion->text(), QString("VRAX-C123 V1.40"));
  Module().DropCommand[{10, 77}] = true;
  QTest::mouseClick(f.BtnAutostartState, Qt::LeftButton);
  QCOMPARE(f.StaticAutostart->text(), QString("no reply"));
  Dialogs().ExpectConfirm(AutostartOffQuestionText, false);
  QTest::mouseClick(f.BtnAutostartOff, Qt::LeftButton);
  QCOMPARE(Module().Requests().last(), QString("10/77"));
}

void TestFormModConf::gridTypingIsFiltered() {
  TFormModConf &f = Open(4);
  TTableGrid *g = f.GridMStep;
  TypeCell(g, 0, "3f");
  QCOMPARE(g->Cells()[0], QString("3F"));
  QCOMPARE(Dialogs().Beeps(), 0);
  TypeCell(g, 17, "g$7");
  QCOMPARE(g->Cells()[17], QString("7"));
  QCOMPARE(Dialogs().Beeps(), 2);
  TypeCell(g, 63, "abc"); // two characters at most
  QCOMPARE(g->Cells()[63], QString("AB"));
  // Typing over a cell replaces it.
  TypeCell(g, 0, "0a");
  QCOMPARE(g->Cells()[0], QString("0A"));
}

void TestFormModConf::gridCheckBlocksSetAndSave_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<QString>("cell");
  QTest::newRow("driver, single digit") << 2 << "7";
  QTest::newRow("driver, empty cells") << 2 << "";
  QTest::newRow("table, single digit") << 4 << "7";
}

void TestFormModConf::gridCheckBlocksSetAndSave() {
  QFETCH(int, page);
  QFETCH(QString, cell);
  TFormModConf &f = Open(page);
  TTableGrid *g = page == 2 ? f.GridDrivers : f.GridMStep;
  Module().Version = "3110V120";
  // Fill every cell, then spoil one.
  if (!cell.isEmpty()) { // else the grid stays empty, as it opens
    TTableCells cells;
    for (int i = 0; i < 64; ++i) cells[size_t(i)] = CellText(uint8_t(i));
    g->SetCells(cells);
    TypeCell(g, 20, cell);
  }
  Dialogs().ExpectError(CellsInvalidText).ExpectError(CellsInvalidText);
  QTest::mouseClick(page == 2 ? f.BtnDriverSet : f.BtnMStepSet, Qt::LeftButton);
  QTest::mouseClick(page == 2 ? f.BtnDriverSave : f.BtnMStepSave, Qt::LeftButton);
  QCOMPARE(Module().Requests(), QStringList{"136/0"});
  QCOMPARE(Dialogs().Questions().size(), 2); // no save dialog
}

void TestFormModConf::driverGetAndFiles() {
  TFormModConf &f = Open(2);
  Module().Version = "6110V120";
  for (int k = 0; k < 16; ++k) Module().Globals[7 + k] = 0x01010101 * k;
  Module().Globals[8] = 0x04030201;
  Module().Globals[6] = 0x00101234; // SPI_CLKDIV 12, PoFD, PoPH, SPI_CS
  QTest::mouseClick(f.BtnDriverGet, Qt::LeftButton);
  const TTableCells got = f.GridDrivers->Cells();
  QCOMPARE(got[4] + got[5] + got[6] + got[7], QString("01020304"));
  QCOMPARE(got[63], QString("0F"));
  QCOMPARE(f.EditSPI_CLKDIV->value(), 0x12);
  QVERIFY(f.CheckPoFD->isChecked() && f.CheckPoPH->isChecked() && f.CheckSPI_CS->isChecked());
  QVERIFY(!f.CheckPoDAC->isChecked() && !f.CheckSPI_CLK->isChecked());
  // Save and load back through the file dialogs.
  QTemporaryDir dir;
  const QString path = dir.filePath("chain.dvc");
  Dialogs().ExpectSave(path, "Save Driver Chain File");
  QTest::mouseClick(f.BtnDriverSave, Qt::LeftButton);
  QCOMPARE(Dialogs().Questions().last().defaultExt, QString("dvc"));
  QVERIFY(QFile::exists(path));
  f.GridDrivers->Clear();
  QTest::mouseClick(f.CheckPoFD, Qt::LeftButton);
  QVERIFY(!f.CheckPoFD->isChecked());
  Dialogs().ExpectOpen(path, "Open Driver Chain File");
  QTest::mouseClick(f.BtnDriverLoad, Qt::LeftButton);
  QCOMPARE(f.GridDrivers->Cells(), got);
  QVERIFY(f.CheckPoFD->isChecked());
  // A failed read empties the grid.
  Module().DropCommand[{10, 6}] = true;
  Dialogs().ExpectError("An error has occurred while\rreading the SMGP register.\rPlease check and try again!");
  QTest::mouseClick(f.BtnDriverGet, Qt::LeftButton);
  for (const QString &c : f.GridDrivers->Cells()) QVERIFY(c.isEmpty());
  QVERIFY(f.CheckPoFD->isChecked());
}

void TestFormModConf::graphPage() {
  TFormModConf &f = Open(3);
  Retype(f.EditSigma, "-0.5");
  QCOMPARE(f.EditSigma->value(), -0.5);
  QCOMPARE(f.StepTable, MicrostepTable(-0.5L, 0, false));
  QCOMPARE(f.PBShape->Table(), f.StepTable);
  Retype(f.EditOffset, "2.5");
  QCOMPARE(f.StepTable, MicrostepTable(-0.5L, 2.5L, false));
  // A sigma beyond 1 ends as 1 in its field.
  Retype(f.EditSigma, "1.5");
  QTest::keyClick(f.EditSigma, Qt::Key_Tab);
  QCOMPARE(f.EditSigma->value(), 1.0);
  QCOMPARE(f.StepTable, MicrostepTable(1, 2.5L, false));
  // Apply on the Sinex type sends the waveform byte.
  Retype(f.EditSigma, "-0.5");
  Module().Version = "3140V115";
  QTest::mouseClick(f.BtnGraphApply, Qt::LeftButton);
  QCOMPARE(Module().Requests(), (QStringList{"136/0", "5/17", "7/17"}));
  QCOMPARE(FrameValue(Module().Sent.at(1)), 193);
}

void TestFormModConf::shapeDrawing() {
  // The line of the default table: from the bottom-left corner up the left half to 60,
  // mirrored down the right half; 63 would reach the top.
  const QVector<QPoint> p = TShapeView::ShapePoints(DefaultMicrostepTable, 630, 630);
  QCOMPARE(p.size(), 129);
  QCOMPARE(p[0], QPoint(0, 630));
  QCOMPARE(p[1], QPoint(0, 630));
  QCOMPARE(p[2], QPoint(5, 590));     // entry 1 = 4
  QCOMPARE(p[64], QPoint(315, 30));   // entry 63 = 60
  QCOMPARE(p[65], QPoint(315, 30));   // the falling half starts with entry 63 again
  QCOMPARE(p[128], QPoint(630, 630)); // and ends with entry 0
  // On screen: the pen's light blue appears where the line runs, the rest is white.
  TFormModConf &f = Open(3);
  const QImage img = f.PBShape->grab().toImage();
  const QVector<QPoint> onScreen = TShapeView::ShapePoints(f.PBShape->Table(), img.width(), img.height());
  const QPoint top = onScreen[64];
  QCOMPARE(img.pixelColor(top.x() - 1, top.y()), TShapeView::PenColor());
  QCOMPARE(img.pixelColor(top.x(), img.height() - 2), QColor(Qt::white));
}

void TestFormModConf::calculate_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<bool>("sixtyFour");
  QTest::newRow("Rampor") << QByteArray("1161V140") << false;
  QTest::newRow("64-step") << QByteArray("3210V120") << true;
  QTest::newRow("no reply") << QByteArray() << false;
}

void TestFormModConf::calculate() {
  QFETCH(QByteArray, version);
  QFETCH(bool, sixtyFour);
  Module().Version = version;
  if (version.isEmpty()) Module().DropCommand[{136, 0}] = true;
  TFormModConf &f = Open(4);
  Retype(f.EditMStepSigma, "-1");
  QTest::mouseClick(f.BtnCalculate, Qt::LeftButton);
  QCOMPARE(f.GridMStep->Cells(), CellsFromTable(MicrostepTable(-1, 0, sixtyFour)));
  // The triangle's middle: 30.5 -> 32 in the usual form, 33.5 -> 33 XOR 3 = 34 in the 64-step form.
  QCOMPARE(f.GridMStep->Cells()[32], QString(sixtyFour ? "22" : "20"));
  QCOMPARE(Module().Requests(), QStringList{"136/0"});
}

void TestFormModConf::hourglassDuringTransfers() {
  TFormModConf &f = Open(4);
  QList<bool> shown;
  Module().Override = [&](const TFrame &fr) -> std::optional<QByteArray> {
    shown << HourglassShown();
    if (fr[1] == 136) return VersionFrame("1161V140");
    if (fr[1] == 10 && fr[2] == 30) return std::nullopt; // the read fails there
    return ReplyFrame(100, fr[1], 0);
  };
  Dialogs().ExpectError("An error has occurred while\rreading the microstep table.\rPlease check and try again!");
  QTest::mouseClick(f.BtnMStepGet, Qt::LeftButton);
  QCOMPARE(shown.size(), 9);
  QVERIFY(!shown.contains(false));
  QVERIFY(!HourglassShown()); // restored after the failure
  shown.clear();
  QTest::mouseClick(f.PageControl->tabBar(), Qt::LeftButton, {},
                    f.PageControl->tabBar()->tabRect(5).center());
  QTest::mouseClick(f.BtnEEPROMState, Qt::LeftButton);
  QCOMPARE(shown, QList<bool>{true});
  QVERIFY(!HourglassShown());
}

void TestFormModConf::closeDuringTransfer_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Close button") << "button";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("window manager") << "wm";
}

void TestFormModConf::closeDuringTransfer() {
  QFETCH(QString, how);
  TFormModConf &f = Open(4);
  TTableCells cells;
  for (int i = 0; i < 64; ++i) cells[size_t(i)] = CellText(uint8_t(i));
  f.GridMStep->SetCells(cells);
  // While the module works on the fifth table parameter, the user closes the dialog.
  Module().Override = [&](const TFrame &fr) -> std::optional<QByteArray> {
    if (Module().Sent.size() == 6)
      QTimer::singleShot(0, &f, [&f, how] {
        if (how == "button") QTest::mouseClick(f.BtnClose, Qt::LeftButton);
        else if (how == "escape")
          QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &f, Qt::Key_Escape);
        else f.close();
      });
    return fr[1] == 136 ? VersionFrame("1161V140") : ReplyFrame(100, fr[1], FrameValue(fr));
  };
  QTest::mouseClick(f.BtnMStepSet, Qt::LeftButton);
  // The transfer stopped after the request in progress; no message; the dialog closed.
  QCOMPARE(Module().Sent.size(), 6);
  QVERIFY(!f.isVisible());
  QCOMPARE(f.result(), int(QDialog::Rejected));
  QVERIFY(!HourglassShown());
  QCOMPARE(Dialogs().Questions().size(), 0);
}

void TestFormModConf::showOpensAndClosesInterface() {
  rig->engine->CloseInterface();
  QVERIFY(!Module().IsOpen());
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto *f = qobject_cast<TFormModConf *>(QApplication::activeModalWidget());
    QVERIFY(f);
    seen = true;
    QVERIFY(Module().IsOpen());
    f->PageControl->setCurrentIndex(5);
    QTest::mouseClick(f->BtnVersionGet, Qt::LeftButton);
    QCOMPARE(f->StaticVersion->text(), QString("VRAX-1161 V1.40"));
    QTest::keyClick(f, Qt::Key_Escape);
  });
  ShowModuleConfiguration(*rig->engine, rig->dialogs);
  QVERIFY(seen);
  QVERIFY(!Module().IsOpen());
}

void TestFormModConf::showWithoutInterface() {
  // An interface that cannot be opened: its message, and no dialog.
  rig->engine->CloseInterface();
  Module().CanOpen = false;
  Dialogs().ExpectMessage(QRegularExpression("."), mkError, mbOK, mrOK);
  QTimer::singleShot(0, [] { QVERIFY(!QApplication::activeModalWidget()); });
  ShowModuleConfiguration(*rig->engine, rig->dialogs);
  QVERIFY(Module().Sent.isEmpty());
}

// Get, edit a cell, Set and Get on the driver page against a virtual module, then the
// same with its EEPROM locked from the Other page: written, not stored.
void TestFormModConf::tablesOnVirtualModule() {
  TVirtualModuleIdentity id;
  id.Version = "3110V120";
  TVirtualModule module(rig->clock, id);
  QObject::connect(&rig->drive, &QTimer::timeout, [&] { module.Advance(); });
  InstallVirtualModule(*rig->engine, module);
  rig->settings.ConnectionType = ctVirtualModule;
  QVERIFY(rig->engine->OpenInterface());
  TFormModConf &f = Open(2);
  QTest::mouseClick(f.BtnDriverGet, Qt::LeftButton);
  QCOMPARE(f.GridDrivers->Cells()[16], QString("11"));
  QCOMPARE(f.EditSPI_CLKDIV->value(), 255);
  TypeCell(f.GridDrivers, 16, "5a");
  Retype(f.EditSPI_CLKDIV, "32");
  QTest::mouseClick(f.BtnDriverSet, Qt::LeftButton);
  module.PowerUp();
  f.GridDrivers->Clear();
  QTest::mouseClick(f.BtnDriverGet, Qt::LeftButton);
  QCOMPARE(f.GridDrivers->Cells()[16], QString("5A"));
  QCOMPARE(f.EditSPI_CLKDIV->value(), 32);

  f.PageControl->setCurrentIndex(5);
  Dialogs().ExpectConfirm(LockQuestionText, true);
  QTest::mouseClick(f.BtnLock, Qt::LeftButton);
  QCOMPARE(f.StaticEEPROM->text(), QString("locked"));
  f.PageControl->setCurrentIndex(2);
  TypeCell(f.GridDrivers, 16, "66");
  Dialogs().ExpectError(TransferErrorText("storing the driver table (EEPROM locked?)", false));
  QTest::mouseClick(f.BtnDriverSet, Qt::LeftButton);
  QTest::mouseClick(f.BtnDriverGet, Qt::LeftButton);
  QCOMPARE(f.GridDrivers->Cells()[16], QString("66"));
  module.PowerUp();
  QTest::mouseClick(f.BtnDriverGet, Qt::LeftButton);
  QCOMPARE(f.GridDrivers->Cells()[16], QString("5A"));
  form.reset();
  rig->engine->CloseInterface();
  rig->engine->SetTransportFactory(ctVirtualModule, nullptr); // drops the transport over the module
}

QTEST_MAIN(TestFormModConf)
#include "test_formmodconf.moc"
