/*
 * Provides the firmware install dialog and the command that opens it. InstallOSCommand shows the
 * interface warnings, opens the engine's interface, runs the dialog modally and closes the
 * interface after the dialog is destroyed. Load fills Image from LoadHexFile and shows its data.
 * Start hands a copy of the image to a TFlashJob whose observer is the window, so the job's device
 * type, status and progress callbacks land in the labels, log and bar. An event filter on the Load
 * and Start buttons records the modifiers of mouse releases, which the click handlers consume to
 * detect their hidden gestures.
 */
#include "firmware/ui/formflash.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "modules/bootdevices.h"

namespace {

QString Str(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// A one-line label that never asks for more width than it gets: a text too long for
// it is drawn shortened with "..." at its end (the whole text stays in text()).
class TElidedLabel : public QLabel {
public:
  using QLabel::QLabel;
  // A zero width lets the layout shrink the label freely, while the height stays that of a normal
  // label.
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
  QSize sizeHint() const override { return QSize(0, QLabel::sizeHint().height()); }

protected:
  // Painting replaces QLabel's own drawing, so the text is elided again at the current width on
  // every repaint.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    const QRect r = contentsRect();
    // Line breaks of a message become blanks on the one line.
    QString line = text();
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(line, Qt::ElideRight, r.width()));
  }
};

} // namespace

QString UsbInstallWarning() {
  return QStringLiteral("Installing the OS via the USB interface is only\rpossible for the %1 and %2 modules.\r"
                        "For other modules please switch to RS232 first!")
      .arg(Str(UsbInstallModels[0]), Str(UsbInstallModels[1]));
}

QString RS485InstallWarning() {
  return QStringLiteral("Installing the OS via the RS485 interface is only\rpossible for the %1 module.\r"
                        "For other modules please switch to RS232 first!")
      .arg(Str(RS485InstallModel));
}

// An unknown connection type gets the caption without a bracketed suffix.
QString TFormFlash::Caption(uint8_t connectionType) {
  QString c = QStringLiteral("Install VRAX Operating System");
  switch (connectionType) {
  case ctSerial: return c + QStringLiteral(" [RS232 / USB (virtual COM)]");
  case ctZindelCAN: return c + QStringLiteral(" [Zindel]");
  case ctKorvoCAN: return c + QStringLiteral(" [KORVO CAN]");
  case ctKorvoIIC: return c + QStringLiteral(" [KORVO IIC]");
  case ctUSBDirect: return c + QStringLiteral(" [USB]");
  case ctKorvoRS485: return c + QStringLiteral(" [KORVO RS485]");
  case ctESDCAN: return c + QStringLiteral(" [ESD CAN]");
  case ctVirtualModule: return c + QStringLiteral(" [Virtual module]");
  default: return c;
  }
}

TFormFlash::TFormFlash(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs, QWidget *parent)
    : QDialog(parent), engine_(engine), messages_(messages), dialogs_(dialogs) {
  setObjectName(QStringLiteral("FormFlash"));
  setWindowTitle(Caption(engine.Settings().ConnectionType));
  // Moving and closing only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  auto label = [this](QWidget *parent, const char *name, const QString &text) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
  };
  // Buttons are not auto-default, so pressing Return in the dialog does not trigger whichever
  // button has focus.
  auto button = [this](const char *name, const QString &text) {
    auto *b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
  };

  GrpFile = new QGroupBox(QStringLiteral(" File "), this);
  GrpFile->setObjectName(QStringLiteral("GrpFile"));
  BtnLoad = button("BtnLoad", QStringLiteral("&Load..."));
  // Load and Start are moved into their group boxes, and Close stays a direct child of the dialog.
  BtnLoad->setParent(GrpFile);
  LblName = label(GrpFile, "LblName", QStringLiteral("Name:"));
  LblSize = label(GrpFile, "LblSize", QStringLiteral("Size:"));
  LblChecksum = label(GrpFile, "LblChecksum", QStringLiteral("Checksum:"));
  LblVersion = label(GrpFile, "LblVersion", QStringLiteral("Version:"));
  StaticName = label(GrpFile, "StaticName", QString());
  StaticSize = label(GrpFile, "StaticSize", QString());
  StaticChecksum = label(GrpFile, "StaticChecksum", QString());
  StaticVersion = label(GrpFile, "StaticVersion", QString());
  auto *fileGrid = new QGridLayout(GrpFile);
  fileGrid->addWidget(BtnLoad, 0, 0, 4, 1, Qt::AlignTop);
  const QList<QPair<QLabel *, QLabel *>> fileRows{
      {LblName, StaticName}, {LblSize, StaticSize}, {LblChecksum, StaticChecksum}, {LblVersion, StaticVersion}};
  for (int i = 0; i < fileRows.size(); ++i) {
    fileGrid->addWidget(fileRows[i].first, i, 1);
    fileGrid->addWidget(fileRows[i].second, i, 2);
  }
  fileGrid->setColumnStretch(2, 1);

  GrpProgramme = new QGroupBox(QStringLiteral(" Programme "), this);
  GrpProgramme->setObjectName(QStringLiteral("GrpProgramme"));
  BtnStart = button("BtnStart", QStringLiteral("&Start"));
  BtnStart->setParent(GrpProgramme);
  // Start stays disabled until a file loads successfully.
  BtnStart->setEnabled(false);
  LblDeviceType = label(GrpProgramme, "LblDeviceType", QStringLiteral("Device Type:"));
  LblProgress = label(GrpProgramme, "LblProgress", QStringLiteral("Progress:"));
  StaticDeviceType = label(GrpProgramme, "StaticDeviceType", QString());
  StaticProgress = new TElidedLabel(GrpProgramme);
  StaticProgress->setObjectName(QStringLiteral("StaticProgress"));
  // The Ignored horizontal policy keeps long status texts from widening the dialog.
  StaticProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont bold = StaticProgress->font();
  bold.setBold(true);
  StaticProgress->setFont(bold);
  ProgressBar = new QProgressBar(GrpProgramme);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  // The range starts at 0..1 rather than 0..0, because Qt draws a 0..0 range as the busy
  // indicator.
  ProgressBar->setRange(0, 1);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  auto *progGrid = new QGridLayout(GrpProgramme);
  progGrid->addWidget(BtnStart, 0, 0, 2, 1, Qt::AlignTop);
  progGrid->addWidget(LblDeviceType, 0, 1);
  progGrid->addWidget(StaticDeviceType, 0, 2);
  progGrid->addWidget(LblProgress, 1, 1);
  progGrid->addWidget(StaticProgress, 1, 2);
  progGrid->addWidget(ProgressBar, 2, 0, 1, 3);
  MemoLog = new QPlainTextEdit(GrpProgramme);
  MemoLog->setObjectName(QStringLiteral("MemoLog"));
  MemoLog->setReadOnly(true);
  MemoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The height fits five text lines plus both frame edges and a small margin.
  MemoLog->setFixedHeight(MemoLog->fontMetrics().lineSpacing() * 5 + 2 * MemoLog->frameWidth() + 8);
  progGrid->addWidget(MemoLog, 3, 0, 1, 3);
  progGrid->setColumnStretch(2, 1);

  BtnClose = button("BtnClose", QStringLiteral("&Close"));
  // Present but never shown.
  BtnClearEEPROM = button("BtnClearEEPROM", QStringLiteral("Clear &EEPROM"));
  BtnClearEEPROM->hide();

  auto *v = new QVBoxLayout(this);
  v->addWidget(GrpFile);
  v->addWidget(GrpProgramme);
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(BtnClose);
  v->addLayout(row);
  setMinimumWidth(460);

  connect(BtnLoad, &QPushButton::clicked, this, &TFormFlash::BtnLoadClick);
  connect(BtnStart, &QPushButton::clicked, this, &TFormFlash::BtnStartClick);
  connect(BtnClose, &QPushButton::clicked, this, &TFormFlash::BtnCloseClick);
  // Only these two buttons carry gestures, so only they are filtered.
  BtnLoad->installEventFilter(this);
  BtnStart->installEventFilter(this);
}

// A mouse click reaches the button's clicked signal from its release; the modifiers
// of that click are kept for the handler.  A press by keyboard leaves none.
bool TFormFlash::eventFilter(QObject *watched, QEvent *event) {
  // The filter sees the release before the button does, so the modifiers are stored before the
  // button emits clicked.
  if (event->type() == QEvent::MouseButtonRelease) {
    mouseButton_ = watched;
    mouseModifiers_ = static_cast<QMouseEvent *>(event)->modifiers();
  } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::Shortcut) {
    // Space, mnemonic and shortcut presses clear the record, so a keyboard press never reuses an
    // earlier mouse click's modifiers.
    mouseButton_ = nullptr;
  }
  // The filter never consumes the event, so the buttons behave as usual.
  return QDialog::eventFilter(watched, event);
}

bool TFormFlash::TakeMouseModifiers(QObject *button, Qt::KeyboardModifiers &modifiers) {
  const bool mouse = mouseButton_ == button;
  modifiers = mouse ? mouseModifiers_ : Qt::NoModifier;
  // The record is consumed, so one click supplies modifiers to one handler call only.
  mouseButton_ = nullptr;
  return mouse;
}

// Image itself is not cleared; with Loaded false and Start disabled, the stale image cannot be
// started.
void TFormFlash::ClearFile() {
  Loaded = false;
  StaticName->clear();
  StaticSize->clear();
  StaticChecksum->clear();
  StaticVersion->clear();
  BtnStart->setEnabled(false);
}

void TFormFlash::BtnLoadClick() {
  Qt::KeyboardModifiers m;
  const bool mouse = TakeMouseModifiers(BtnLoad, m);
  // The flag comes from this press even when the open dialog below is cancelled.
  NoCheck = mouse && (m & Qt::ControlModifier) && (m & Qt::ShiftModifier);
  const QString path = dialogs_.OpenFileName(QStringLiteral("Open"), QStringLiteral("HEX files|*.hex|All files|*.*"), QString(), fkHex);
  if (path.isEmpty()) return;
  ClearFile();
  const THexLoadResult r = LoadHexFile(path, NoCheck);
  if (!r.Ok()) {
    // File access failures go to ReportFailure, and format, version and load address failures go
    // to an error box.
    if (r.Failure == hfFile) messages_.ReportFailure(r.Message);
    else messages_.ErrorBox(r.Message);
    return;
  }
  Image = r.Image;
  Loaded = true;
  StaticName->setText(FlashFileNameText(path));
  StaticSize->setText(ImageSizeText(Image));
  StaticChecksum->setText(ImageChecksumText(Image));
  StaticVersion->setText(Image.DeviceAndVersion);
  BtnStart->setEnabled(true);
}

void TFormFlash::SetButtons(bool enabled) {
  BtnLoad->setEnabled(enabled);
  // Start re-enables only when an image is loaded, so a run ends with Start usable exactly when it
  // began that way.
  BtnStart->setEnabled(enabled && Loaded);
  BtnClose->setEnabled(enabled);
}

void TFormFlash::BtnStartClick() {
  // This guards against a second start while a run is still inside job.Run().
  if (!Loaded || Programming) return;
  Qt::KeyboardModifiers m;
  const bool mouse = TakeMouseModifiers(BtnStart, m);
  NoVerify = mouse && (m & Qt::ControlModifier);
  Programming = true;
  SetButtons(false);
  // The job gets this local copy, so changes it makes to the image end with this call and Image
  // stays as loaded.
  TFirmwareImage image = Image;
  TFlashJob job(engine_, messages_, image);
  job.NoCheck = NoCheck;
  job.NoVerify = NoVerify;
  job.Timings = Timings;
  job.Observer = this;
  // The buttons are re-enabled only after Run returns, whatever its result.
  LastRunOk = job.Run();
  Programming = false;
  SetButtons(true);
}

void TFormFlash::BtnCloseClick() {
  // Close does nothing while a run is in progress.
  if (!Programming) accept();
}

void TFormFlash::closeEvent(QCloseEvent *e) {
  // BtnClose's enabled state is the single gate: SetButtons(false) disables it for a run, which
  // also blocks the window manager's close.
  if (!BtnClose->isEnabled()) e->ignore();
  else QDialog::closeEvent(e);
}

void TFormFlash::keyPressEvent(QKeyEvent *e) {
  // QDialog treats Escape as reject; swallowing it here keeps a running update from closing the
  // window.
  if (e->key() == Qt::Key_Escape && !BtnClose->isEnabled()) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TFormFlash::DeviceTypeChanged(const QString &text) { StaticDeviceType->setText(text); }
void TFormFlash::StatusChanged(const QString &text) {
  StaticProgress->setText(text);
  StaticProgress->setToolTip(text);
  // The label paints itself, so an explicit repaint shows each new step.
  StaticProgress->update();
  QString entry = text;
  // CR LF and lone CR both become LF, so each line break in a message starts a new log line.
  entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  MemoLog->appendPlainText(entry);
}

void TFormFlash::ProgressRangeChanged(int maximum) {
  // The maximum is kept at 1 or more, so a 0 maximum can never be read as the busy range. While
  // the bar is busy (maximum 0), the value is only stored and is applied when busy ends.
  progressMaximum_ = std::max(1, maximum);
  if (ProgressBar->maximum() != 0) ProgressBar->setRange(0, progressMaximum_);
}

void TFormFlash::ProgressChanged(int position) {
  // Positions are dropped while the bar is busy and capped at the maximum; with a maximum of 100,
  // a position of 120 shows 100.
  if (ProgressBar->maximum() != 0) ProgressBar->setValue(std::min(position, ProgressBar->maximum()));
}

// A range of 0 to 0 is Qt's busy indicator.
void TFormFlash::ProgressBusyChanged(bool busy) {
  if (busy) {
    ProgressBar->setRange(0, 0);
    return;
  }
  // The range switch may have reset the value below 0; max(0, ...) then restarts the bar at 0.
  const int position = ProgressBar->value();
  ProgressBar->setRange(0, progressMaximum_);
  ProgressBar->setValue(std::max(0, position));
}

void InstallOSCommand(TRequestEngine &engine, TMessageService &messages, TDialogService &dialogs, QWidget *parent,
                      const std::function<void(TFormFlash &)> &prepare) {
  const uint8_t type = engine.Settings().ConnectionType;
  // The warning stops the command only when the user picks Abort; Continue goes on to open the
  // interface.
  if (type == ctUSBDirect &&
      messages.ShowMessageBox(UsbInstallWarning(), mkInformation, mbAbort | mbContinue) == mrAbort)
    return;
  if (type == ctKorvoRS485 &&
      messages.ShowMessageBox(RS485InstallWarning(), mkInformation, mbAbort | mbContinue) == mrAbort)
    return;
  if (!engine.OpenInterface()) {
    engine.ErrorInterface();
    return;
  }
  {
    TFormFlash form(engine, messages, dialogs, parent);
    if (prepare) prepare(form);
    form.exec();
  }
  engine.CloseInterface();
}
