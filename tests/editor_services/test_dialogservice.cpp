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

namespace {

// Answers the file dialog that the next call opens: types `name` into its name field
// and accepts, or rejects it when `name` is empty.  The dialog lists its folder in the
// background and may refuse to accept before that is done, so the answer is repeated
// until the dialog is gone; after 10 s it is rejected and the answer counts as failed.
class TFileDialogAnswer : public QObject {
public:
  explicit TFileDialogAnswer(const QString &name) : Name(name) {
    connect(&Poll, &QTimer::timeout, this, [this] {
      auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible())
        return;
      Title = dialog->windowTitle();
      if (Name.isEmpty()) {
        dialog->reject();
        return;
      }
      if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        edit->setText(Name);
      static_cast<QDialog *>(dialog)->accept();
    });
    Guard.setSingleShot(true);
    connect(&Guard, &QTimer::timeout, this, [this] {
      TimedOut = true;
      if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
        dialog->reject();
    });
    Poll.start(20);
    Guard.start(10000);
  }
  QString Name, Title;
  bool TimedOut = false;

private:
  QTimer Poll, Guard;
};

} // namespace

void TestDialogService::openAndCancel() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("a.kpl"));
  {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  TWidgetDialogService service;
  {
    TFileDialogAnswer answer(file);
    QCOMPARE(service.OpenFileName(QStringLiteral("Open KAPL file"), QStringLiteral("KAPL files (*.kpl)|*.kpl"),
                                  dir.path()),
             file);
    QVERIFY(!answer.TimedOut);
    QCOMPARE(answer.Title, QStringLiteral("Open KAPL file"));
  }
  {
    TFileDialogAnswer answer{QString()};
    QCOMPARE(service.OpenFileName(QStringLiteral("Open KAPL file"), QString(), dir.path()), QString());
    QVERIFY(!answer.TimedOut);
  }
}

void TestDialogService::saveAppendsDefaultExtension() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  TWidgetDialogService service;
  TFileDialogAnswer answer(dir.filePath(QStringLiteral("new"))); // typed without extension
  QCOMPARE(service.SaveFileName(QStringLiteral("Save KAPL file"), QStringLiteral("KAPL files (*.kpl)|*.kpl"),
                                QStringLiteral(".kpl"), dir.filePath(QStringLiteral("old.kpl"))),
           dir.filePath(QStringLiteral("new.kpl")));
  QVERIFY(!answer.TimedOut);
}

QTEST_MAIN(TestDialogService)
#include "test_dialogservice.moc"
