#pragma once
// TPaintBox: a drawing area of the tuning windows.  It is opaque (nothing erases its
// background first) and paints in two steps: OnPaint draws the whole picture into an
// off-screen image of the area's size (Bitmap()), which is then copied to the screen
// in one piece.  SetSaveHandler adds "Save picture..." to its context menu.  ToolTipAt
// gives the tool tip for a point of the area (none when it returns an empty text).

#include <QImage>
#include <QWidget>

#include <functional>

class TPaintBox : public QWidget {
  Q_OBJECT
public:
  TPaintBox(const char *name, QSize size, QWidget *parent = nullptr);

  // Draws the picture; the painter covers the image, which has the area's size.
  std::function<void(QPainter &, QSize)> OnPaint;
  std::function<QString(QPoint)> ToolTipAt;
  // Adds the context menu entry "Save picture..." (ItemSavePicture) calling save.
  void SetSaveHandler(std::function<void()> save);
  QAction *ItemSavePicture = nullptr;

  // Redraws the off-screen picture now and returns it.
  const QImage &Bitmap();

protected:
  bool event(QEvent *e) override;
  void paintEvent(QPaintEvent *e) override;

private:
  QImage bitmap_;
};

class TDialogService;
class TMessageService;

// Asks for a file name ("Save picture", PNG) and writes the picture there (through
// FileIO::WriteFile); reports a file that cannot be written with the reason.  True
// when written.
bool SavePictureAs(const QImage &picture, TDialogService &dialogs, TMessageService &messages);
