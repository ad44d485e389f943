// The drawing of a microstep table.

#include "modconf/ui/shapeview.h"

#include <QPainter>

#include <cmath>

TShapeView::TShapeView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PBShape"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
  setMinimumSize(256, 160);
}

void TShapeView::SetTable(const TStepTable &table) {
  // An equal table skips the repaint.
  if (table == table_) return;
  table_ = table;
  update();
}

QColor TShapeView::PenColor() { return QColor(80, 160, 255); }

// There are 1 + 64 + 64 = 129 points. x runs from 0 to w/2 for entries 0..63, then from w/2 to w
// for entries 63 down to 0, so x = w/2 appears twice. y = h − h·v/63, so with h = 160 a value of
// 63 lands at 0 and a value of 0 lands at 160.
QVector<QPoint> TShapeView::ShapePoints(const TStepTable &t, int w, int h) {
  QVector<QPoint> points;
  points.reserve(129);
  points << QPoint(0, h);
  const double half = w / 2.0;
  for (int i = 0; i < 64; ++i)
    points << QPoint(int(std::lround(half * i / 63)), int(std::lround(h - h * t[size_t(i)] / 63.0)));
  for (int i = 0; i < 64; ++i)
    points << QPoint(int(std::lround(half * i / 63 + half)), int(std::lround(h - h * t[size_t(63 - i)] / 63.0)));
  return points;
}

void TShapeView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setPen(QPen(PenColor(), 1));
  // The points are rebuilt on every paint from the current size, so resizing needs no extra
  // handling.
  p.drawPolyline(ShapePoints(table_, width(), height()));
}
