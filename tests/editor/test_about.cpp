// The About window and its version text.

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QtTest>

#include "editor/about.h"

// Qt Test cases for the About window. versionText is data-driven: versionText_data supplies pairs
// of file version and expected text, and versionText compares each with AboutVersionText. window
// builds TFormAbout from a fixed version and checks its labels, fixed size and closing by OK,
// while programVersion checks the text taken from the build's own version.
class TestAbout : public QObject {
  Q_OBJECT
private slots:
  void versionText_data();
  void versionText();
  void window();
  void programVersion();
};

void TestAbout::versionText_data() {
  QTest::addColumn<QString>("fileVersion");
  QTest::addColumn<QString>("text");
  QTest::newRow("2.3.2.0") << "2.3.2.0" << "2.32";
  QTest::newRow("2.3.0.0") << "2.3.0.0" << "2.30";
  QTest::newRow("two-digit third part") << "2.3.12.0" << "2.312";
  QTest::newRow("two-digit first part") << "10.2.5.1" << "10.25";
  QTest::newRow("three parts: last character never taken") << "2.3.2" << "2.30";
  QTest::newRow("two parts") << "2.3" << "2.30";
  QTest::newRow("no full stop") << "7" << "7";
  QTest::newRow("no version") << "" << "";
}

void TestAbout::versionText() {
  QFETCH(QString, fileVersion);
  QFETCH(QString, text);
  QCOMPARE(AboutVersionText(fileVersion), text);
}

void TestAbout::window() {
  TFormAbout about(QStringLiteral("2.3.2.0"));
  QCOMPARE(about.windowTitle(), QStringLiteral("About the KAPL IDE"));
  QCOMPARE(about.LblTitle->text(), QStringLiteral("KAPL"));
  // The title must be drawn larger than the version line.
  QVERIFY(about.LblTitle->font().pointSizeF() > about.LblVersion->font().pointSizeF());
  QCOMPARE(about.LblSubtitle->text(), QStringLiteral("Integrated Development Environment"));
  QVERIFY(!about.LblMaker->text().isEmpty());
  // No web address: the project has none, and a made-up one would lead nowhere.
  for (const QLabel *label : about.findChildren<QLabel *>()) {
    QVERIFY2(!label->text().contains(QStringLiteral("://")), qPrintable(label->text()));
    QVERIFY2(!label->text().contains(QStringLiteral("example.")), qPrintable(label->text()));
  }
  QCOMPARE(about.LblVersion->text(), QStringLiteral("Version 2.32"));
  // A fixed-size layout and no minimize or maximize buttons keep the window from being resized.
  QCOMPARE(about.layout()->sizeConstraint(), QLayout::SetFixedSize);
  QVERIFY(!(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  about.show();
  QTest::mouseClick(about.BtnOK, Qt::LeftButton);
  QVERIFY(!about.isVisible());

  // An empty version still keeps the "Version " prefix, trailing space included.
  TFormAbout none{QString()};
  QCOMPARE(none.LblVersion->text(), QStringLiteral("Version "));
}

void TestAbout::programVersion() {
  // The build's project version, four parts.
  QCOMPARE(ProgramFileVersion().split(QLatin1Char('.')).size(), 4);
  // Built without an argument, the window takes ProgramFileVersion, as the next comparison shows.
  TFormAbout about;
  QCOMPARE(about.LblVersion->text(), QStringLiteral("Version ") + AboutVersionText(ProgramFileVersion()));
}

QTEST_MAIN(TestAbout)
#include "test_about.moc"
