#include "tuning/ui/paintbox.h"

#include <QAction>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include "core/userdialogs.h"

TPaintBox::TPaintBox(const char *name, QSize size, QWidget *parent) : QWidget(parent) {
  setObjectName(QLatin1String(name));
  setFixedSize(size);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

const QImage &TPaintBox::Bitmap() {
  if (bitmap_.size() != size()) bitmap_ = QImage(size(), QImage::Format_RGB32);
  bitmap_.fill(Qt::white);
  QPainter p(&bitmap_);
  if (OnPaint) OnPaint(p, bitmap_.size());
  return bitmap_;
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
  ItemSavePicture->disconnect();
  connect(ItemSavePicture, &QAction::triggered, this, [save] { save(); });
}

bool SavePictureAs(const QImage &picture, TDialogService &dialogs, TMessageService &messages) {
  const QString path =
      dialogs.SaveFileName(QStringLiteral("Save picture"), QStringLiteral("PNG pictures (*.png)|*.png|All Files (*.*)|*.*"),
                           QStringLiteral("png"));
  if (path.isEmpty()) return false;
  QSaveFile file(path);
  QString error;
  if (file.open(QIODevice::WriteOnly)) {
    QImageWriter writer(&file, "png");
    if (!writer.write(picture)) error = writer.errorString();
    else if (!file.commit()) error = file.errorString();
  } else {
    error = file.errorString();
  }
  if (error.isEmpty()) return true;
  messages.ErrorBox(QStringLiteral("The picture could not be written to \"%1\":\r%2").arg(path, error));
  return false;
}
