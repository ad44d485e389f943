// The tool bar's own pictures: what the icons drawn ahead of time give is what the
// SVGs give, at the prepared sizes (read from the PNG files) and at any other (drawn
// from the SVG), in every mode and state, as pixmaps and painted.

#include <QtTest>

#include <QDir>
#include <QIcon>
#include <QPainter>

#include "editor/toolicons.h"

namespace {
QImage Pixels(const QPixmap &pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }
} // namespace

class TestToolIcons : public QObject {
  Q_OBJECT
private slots:
  void sameAsSvg_data();
  void sameAsSvg();
};

void TestToolIcons::sameAsSvg_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("size");
  QTest::addColumn<bool>("prepared");
  const QStringList svgs = QDir(QStringLiteral(":/kapl/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files);
  QVERIFY(svgs.size() >= 20);
  for (const QString &svg : svgs) {
    const QString name = QFileInfo(svg).completeBaseName();
    for (const int size : {16, 20, 24, 40}) {
      const bool prepared = PreparedIconSizes().contains(size);
      QTest::addRow("%s-%d", qPrintable(name), size) << name << size << prepared;
    }
  }
}

void TestToolIcons::sameAsSvg() {
  QFETCH(QString, name);
  QFETCH(int, size);
  QFETCH(bool, prepared);
  // Every picture has its prepared sizes (cmake --build build --target prepared-icons
  // writes them when an SVG changes).
  if (prepared) QVERIFY2(QFile::exists(PreparedIconPath(name, size)), qPrintable(PreparedIconPath(name, size)));
  const QIcon svg(OwnIconSvgPath(name));
  const QIcon own = OwnToolIcon(name);
  QVERIFY(!own.isNull());
  const QSize s(size, size);
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
    for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
      const QString what = QStringLiteral("mode %1 state %2").arg(int(mode)).arg(int(state));
      const QImage expected = Pixels(svg.pixmap(s, 1.0, mode, state));
      QVERIFY(!expected.isNull());
      QCOMPARE(Pixels(own.pixmap(s, 1.0, mode, state)), expected);
      QCOMPARE(own.actualSize(s, mode, state), svg.actualSize(s, mode, state));
    }
  // Painted into a rectangle, on a device of density 1 and of density 2.
  for (const qreal ratio : {1.0, 2.0}) {
    QImage a(s * ratio, QImage::Format_ARGB32_Premultiplied), b = a;
    a.setDevicePixelRatio(ratio);
    b.setDevicePixelRatio(ratio);
    a.fill(Qt::white);
    b.fill(Qt::white);
    {
      QPainter pa(&a), pb(&b);
      svg.paint(&pa, QRect(QPoint(0, 0), s), Qt::AlignCenter, QIcon::Disabled);
      own.paint(&pb, QRect(QPoint(0, 0), s), Qt::AlignCenter, QIcon::Disabled);
    }
    QCOMPARE(b, a);
  }
}

QTEST_MAIN(TestToolIcons)
#include "test_toolicons.moc"
