#pragma once
// The drawing of a microstep table on the graph page: one half period of the wave,
// rising over the left half of the area and falling, mirrored, over the right half,
// scaled so that 63 reaches the top.  The line starts at the bottom-left corner and is
// drawn with a light blue pen.

#include "modconf/microstepwave.h"

#include <QPoint>
#include <QVector>
#include <QWidget>

class TShapeView : public QWidget {
  Q_OBJECT
public:
  explicit TShapeView(QWidget *parent = nullptr);

  // The table drawn; the view repaints when it changes.
  void SetTable(const TStepTable &table);
  const TStepTable &Table() const { return table_; }

  // The corners of the line for an area of width w and height h: the start (0, h),
  // then 64 points of the rising half and 64 of the falling half.
  static QVector<QPoint> ShapePoints(const TStepTable &table, int w, int h);
  // The pen colour.
  static QColor PenColor();

protected:
  void paintEvent(QPaintEvent *e) override;

private:
  TStepTable table_ = DefaultMicrostepTable;
};
