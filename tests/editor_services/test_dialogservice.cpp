// The widget dialog service: the conversion of the workbench's file filters, and the
// file dialogs answering through the real Qt dialogs.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "editor/services/dialogservice.h"

class TestDialogService : public QObject {
  Q_OBJECT
private slots:
  void filter_data();
  void filter();
  void openAndCancel();
  void saveAppendsDefaultExtension();
};

void TestDialogService::filter_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("expected");
  QTest::newRow("empty") << "" << "";
  QTest::newRow("two entries") << "KAPL files (*.kpl)|*.kpl|All files (*.*)|*.*"
                               << "KAPL files (*.kpl);;All files (*)";
  QTest::newRow("patterns after | count") << "Binary (*.xyz)|*.bin" << "Binary (*.bin)";
  QTest::newRow("several patterns") << "Firmware|*.hex;*.bin; *.HEX" << "Firmware (*.hex *.bin *.HEX)";
  QTest::newRow("duplicate pattern") << "Text|*.txt;*.txt" << "Text (*.txt)";
  QTest::newRow("description only, list kept") << "Sources (*.kpl *.inc)" << "Sources (*.kpl *.inc)";
  QTest::newRow("description only, no list") << "Anything" << "Anything (*)";
  QTest::newRow("empty description") << "|*.sym" << "*.sym (*.sym)";
  QTest::newRow("dangling description") << "KAPL files|*.kpl|Other" << "KAPL files (*.kpl);;Other (*)";
}

void TestDialogService::filter() {
  QFETCH(QString, filter);
  QFETCH(QString, expected);
  QCOMPARE(ToQtFileFilter(filter), expected);
}

void TestDialogService::openAndCancel() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("a.kpl"));
  {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  TWidgetDialogService service;
  QString title;
  QTimer::singleShot(50, [&] {
    auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    title = dialog->windowTitle();
    dialog->selectFile(file);
    static_cast<QDialog *>(dialog)->accept();
  });
  QCOMPARE(service.OpenFileName(QStringLiteral("Open KAPL file"), QStringLiteral("KAPL files (*.kpl)|*.kpl"),
                                dir.path()),
           file);
  QCOMPARE(title, QStringLiteral("Open KAPL file"));

  QTimer::singleShot(50, [] {
    auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    dialog->reject();
  });
  QCOMPARE(service.OpenFileName(QStringLiteral("Open KAPL file"), QString(), dir.path()), QString());
}

void TestDialogService::saveAppendsDefaultExtension() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  TWidgetDialogService service;
  QTimer::singleShot(50, [&] {
    auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(QStringLiteral("new")); // typed without extension
    static_cast<QDialog *>(dialog)->accept();
  });
  QCOMPARE(service.SaveFileName(QStringLiteral("Save KAPL file"), QStringLiteral("KAPL files (*.kpl)|*.kpl"),
                                QStringLiteral(".kpl"), dir.filePath(QStringLiteral("old.kpl"))),
           dir.filePath(QStringLiteral("new.kpl")));
}

QTEST_MAIN(TestDialogService)
#include "test_dialogservice.moc"
