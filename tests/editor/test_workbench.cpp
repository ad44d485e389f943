// The workbench as kapl-ide puts it together: the file named on the command line and
// the batch run that follows it (assemble, then close), through the real commands.

#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "core/globalsettings.h"
#include "editor/workbench.h"
#include "lang/ui/formassembler.h"
#include "scripteddialogs.h"

class TestWorkbench : public QObject {
  Q_OBJECT
private slots:
  void batchRun_data();
  void batchRun();
};

void TestWorkbench::batchRun_data() {
  QTest::addColumn<QByteArray>("source");
  QTest::addColumn<QStringList>("switches");
  QTest::addColumn<bool>("assembled");
  QTest::addColumn<bool>("closed");
  QTest::addColumn<bool>("binaryWritten");
  QTest::newRow("no switches") << QByteArray("ROR 0, 1\n") << QStringList{} << false << false << false;
  QTest::newRow("--download without --assemble")
      << QByteArray("ROR 0, 1\n") << QStringList{"--download", "--close"} << false << false << false;
  QTest::newRow("--assemble --close") << QByteArray("ROR 0, 1\n") << QStringList{"--close", "--assemble"}
                                      << true << true << false;
  QTest::newRow("--assemble --binaryfile --close")
      << QByteArray("ROR 0, 1\n") << QStringList{"--assemble", "--binaryfile", "--close"} << true << true << true;
  QTest::newRow("switch in capitals") << QByteArray("ROR 0, 1\n") << QStringList{"--ASSEMBLE", "--close"}
                                      << false << false << false;
  QTest::newRow("error keeps everything open")
      << QByteArray("ROR 0, 1\nROR\n") << QStringList{"--assemble", "--binaryfile", "--close"} << false << false
      << false;
}

void TestWorkbench::batchRun() {
  QFETCH(QByteArray, source);
  QFETCH(QStringList, switches);
  QFETCH(bool, assembled);
  QFETCH(bool, closed);
  QFETCH(bool, binaryWritten);
  QTemporaryDir dir;
  const QString src = dir.filePath("batch.kpl");
  {
    QFile f(src);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(source);
  }
  const QString ini = dir.filePath("KAPL.INI");
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{src} + switches, &dialogs, &dialogs, ini);
  TFEditor &w = wb.MainWindow();
  w.show();
  // An assembler window left open with its error is closed by OK, as the user would.
  QString shown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto *form = qobject_cast<TFormAssembler *>(QApplication::activeModalWidget());
    if (!form || !form->Finished()) return;
    shown = form->StaticMessage->text();
    form->BtnOK->click();
  });
  closer.start(5);
  QCoreApplication::processEvents(); // message 1025: open, then the batch run
  QCOMPARE(w.TabCaption(0), QString("batch.kpl"));
  QCOMPARE(w.KAPLAssembled, assembled);
  QCOMPARE(!w.isVisible(), closed);
  QCOMPARE(QFile::exists(ini), closed); // KAPL.INI is written on closing
  QCOMPARE(QFile::exists(dir.filePath("batch.bin")), binaryWritten);
  if (source.contains("ROR\n") && switches.contains("--assemble")) {
    QCOMPARE(shown, QString(" Missing parameter in line 2."));
    QVERIFY(!w.Settings().AutoCloseIDE);
  }
  // AutoCloseAsm lasts only for the batch run.
  QVERIFY(!w.Settings().AutoCloseAsm);
  dialogs.VerifyAllAnswered();
}

QTEST_MAIN(TestWorkbench)
#include "test_workbench.moc"
