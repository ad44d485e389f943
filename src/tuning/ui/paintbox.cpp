/*
 * Implements the paint box. Bitmap renders OnPaint into a cached off-screen image, paintEvent
 * copies that image, event answers tool-tip requests through ToolTipAt, and SavePictureAs writes a
 * picture as PNG through the dialog and file services.
 */
#include "tuning/ui/paintbox.h"

#include <QAction>
#include <QBuffer>
#include <QHelpEvent>
#include <QImageWriter>
#include <QPainter>
#include <QToolTip>

#include "core/fileio.h"
#include "core/userdialogs.h"

TPaintBox::TPaintBox(const char *name, QSize size, QWidget *parent) : QWidget(parent) {
  setObjectName(QLatin1String(name));
  setFixedSize(size);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

const QImage &TPaintBox::Bitmap() {
  // The image is reallocated only when the size changes; the white fill gives a defined background
  // wherever OnPaint draws nothing.
  if (bitmap_.size() != size()) bitmap_ = QImage(size(), QImage::Format_RGB32);
  bitmap_.fill(Qt::white);
  QPainter p(&bitmap_);
  if (OnPaint) OnPaint(p, bitmap_.size());
  return bitmap_;
}

bool TPaintBox::event(QEvent *e) {
  if (e->type() == QEvent::ToolTip) {
    auto *help = static_cast<QHelpEvent *>(e);
    const QString text = ToolTipAt ? ToolTipAt(help->pos()) : QString();
    if (text.isEmpty()) {
      QToolTip::hideText();
      // With no text the event is ignored, and true is returned either way, so QWidget's own tool
      // tip is never shown.
      e->ignore();
    } else {
      // Shown while the mouse stays in this column; another column asks again.
      QToolTip::showText(help->globalPos(), text, this, QRect(help->pos().x(), 0, 1, height()));
    }
    return true;
  }
  return QWidget::event(e);
}

void TPaintBox::paintEvent(QPaintEvent *) {
  const QImage &picture = Bitmap();
  QPainter p(this);
  p.drawImage(0, 0, picture);
}

void TPaintBox::SetSaveHandler(std::function<void()> save) {
  if (!ItemSavePicture) {
    ItemSavePicture = new QAction(QStringLiteral("Save picture..."), this);
    ItemSavePicture->setObjectName(QStringLiteral("ItemSavePicture"));
    addAction(ItemSavePicture);
    setContextMenuPolicy(Qt::ActionsContextMenu);
  }
  // Drops the previous handler, so a second call replaces it rather than adding one.
  ItemSavePicture->disconnect();
  connect(ItemSavePicture, &QAction::triggered, this, [save] { save(); });
}

bool SavePictureAs(const QImage &picture, TDialogService &dialogs, TMessageService &messages) {
  const QString path =
      dialogs.SaveFileName(QStringLiteral("Save picture"), QStringLiteral("PNG pictures (*.png)|*.png|All Files (*.*)|*.*"),
                           QStringLiteral("png"), QString(), fkExports);
  if (path.isEmpty()) return false;
  QByteArray png;
  QBuffer buffer(&png);
  // Encoded in memory first, so a failed encoding writes no file and the file receives the whole
  // PNG in one write.
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  QString error;
  if (!writer.write(picture)) error = writer.errorString();
  else if (FileIO::WriteFile(path, png, &error)) return true;
  messages.ErrorBox(QStringLiteral("The picture could not be written to \"%1\":\r%2").arg(path, error));
  return false;
}
