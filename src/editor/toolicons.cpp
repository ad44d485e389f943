#include "editor/toolicons.h"

#include <QApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <map>

namespace {

// A PNG of our own resources, read by Qt's built-in reader.  (A reader left to detect
// the format asks every image plug-in first, and so loads them all, the SVG library
// among them.)
QImage ReadPreparedImage(const QString &path) {
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  QImage image;
  if (!reader.read(&image)) return QImage();
  return image;
}

// The pictures drawn ahead of time, and the SVG for everything else.  A mode other than
// Normal is made from the Normal picture by the style, as the SVG engine does it.
class TPreparedIconEngine : public QIconEngine {
public:
  explicit TPreparedIconEngine(QString name) : Name(std::move(name)) {}

  // Sizes here are in device pixels: the SVG is asked at a ratio of 1.
  QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    const QPixmap *prepared = Prepared(size);
    if (!prepared) return Drawn().pixmap(size, 1.0, mode, state);
    if (mode == QIcon::Normal) return *prepared;
    QStyleOption option(0);
    option.palette = QGuiApplication::palette();
    return QApplication::style()->generatedIconPixmap(mode, *prepared, &option);
  }

  QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    if (const QPixmap *prepared = Prepared(size)) return prepared->size();
    return Drawn().pixmap(size, 1.0, mode, state).size();
  }

  void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
    QSize size = rect.size();
    if (painter->device()) size *= painter->device()->devicePixelRatio();
    painter->drawPixmap(rect, pixmap(size, mode, state));
  }

  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Drawn().availableSizes(mode, state);
  }

  QIconEngine *clone() const override { return new TPreparedIconEngine(*this); }

  QString key() const override { return QStringLiteral("KAPLPreparedIcon"); }

private:
  // The picture drawn ahead of time at exactly that square size, read on first use.
  const QPixmap *Prepared(const QSize &size) {
    if (size.width() != size.height() || !PreparedIconSizes().contains(size.width())) return nullptr;
    auto it = Pictures.find(size.width());
    if (it == Pictures.end()) {
      const QImage image = ReadPreparedImage(PreparedIconPath(Name, size.width()));
      it = Pictures.emplace(size.width(), image.isNull() ? QPixmap() : QPixmap::fromImage(image)).first;
    }
    return it->second.isNull() ? nullptr : &it->second;
  }

  QIcon &Drawn() {
    if (Svg.isNull()) Svg = QIcon(OwnIconSvgPath(Name));
    return Svg;
  }

  QString Name;
  std::map<int, QPixmap> Pictures;
  QIcon Svg;
};

} // namespace

QList<int> PreparedIconSizes() { return {20, 40}; }

QString OwnIconSvgPath(const QString &name) { return QStringLiteral(":/kapl/icons/%1.svg").arg(name); }

QString PreparedIconPath(const QString &name, int size) {
  return QStringLiteral(":/kapl/icons/prepared/%1-%2.png").arg(name).arg(size);
}

QIcon OwnToolIcon(const QString &name) { return QIcon(new TPreparedIconEngine(name)); }
