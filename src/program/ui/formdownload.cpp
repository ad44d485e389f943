/*
 * Builds the transfer window around a TTransferJob and drives it. The first showEvent queues
 * Transfer, which makes the window the job's observer, runs the job to its end and asks Finish
 * whether the window should close. The job's callbacks update the labels and the progress bar. The
 * single button asks the job to abort while Downloading is true and closes the window afterwards.
 * AutoClose goes from the window into the job before the run and back afterwards, because Finish
 * may change it.
 */
#include "program/ui/formdownload.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/globalsettings.h"

TFormDownload::TFormDownload(TTransferJob &job, TGlobalSettings &settings, const QString &fileName,
                             QWidget *parent)
    // The transfer has its own Abort: no close request ends it halfway.
    : TJobDialog(cpRefuseWhileRunning, parent), ReadBackMode(job.ReadBackMode), FileName(fileName), Job(job),
      Settings(settings) {
  setObjectName(QStringLiteral("FormDownload"));
  setWindowTitle(QStringLiteral("KAPL Downloader"));
  // No close button of its own: only the title.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);

  PnlDownload = new QFrame(this);
  PnlDownload->setObjectName(QStringLiteral("PnlDownload"));
  PnlDownload->setFrameShape(QFrame::StyledPanel);
  auto *grid = new QGridLayout(PnlDownload);
  auto label = [this](const char *name, const QString &text) {
    auto *l = new QLabel(text, PnlDownload);
    l->setObjectName(QLatin1String(name));
    return l;
  };
  LblDevice = label("LblDevice", QStringLiteral("Device type:"));
  LblInterface = label("LblInterface", QStringLiteral("Interface:"));
  LblProgress = label("LblProgress", QStringLiteral("Progress:"));
  LblName = label("LblName", QStringLiteral("File:"));
  StaticDeviceType = label("StaticDeviceType", QString());
  StaticInterface = label("StaticInterface", InterfaceText(settings));
  StaticProgress = label("StaticProgress", QString::fromLatin1(TransferText::Connecting));
  QFont bold = StaticProgress->font();
  bold.setBold(true);
  StaticProgress->setFont(bold);
  StaticFileName = label("StaticFileName", QString());
  grid->addWidget(LblDevice, 0, 0);
  grid->addWidget(StaticDeviceType, 0, 1);
  grid->addWidget(LblInterface, 1, 0);
  grid->addWidget(StaticInterface, 1, 1);
  grid->addWidget(LblName, 2, 0);
  grid->addWidget(StaticFileName, 2, 1);
  grid->addWidget(LblProgress, 3, 0);
  grid->addWidget(StaticProgress, 3, 1);
  grid->setColumnStretch(1, 1);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  // For a download this is the number of words to send. An empty list gives a 0..0 range, which
  // QProgressBar shows as a busy indicator.
  ProgressBar->setRange(0, job.ProgramLength());
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);

  BtnAbort = new QPushButton(QStringLiteral("&Abort"), this);
  BtnAbort->setObjectName(QStringLiteral("BtnAbort"));
  connect(BtnAbort, &QPushButton::clicked, this, &TFormDownload::BtnAbortClick);

  auto *v = new QVBoxLayout(this);
  v->addWidget(PnlDownload);
  v->addWidget(ProgressBar);
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(BtnAbort);
  row->addStretch();
  v->addLayout(row);
  setMinimumWidth(360);
  Downloading = true;
  // A value set on the job before the window exists is taken over here and handed back to the job
  // in Transfer.
  AutoClose = job.AutoClose;
}

QString TFormDownload::InterfaceText(const TGlobalSettings &s) {
  switch (s.ConnectionType) {
  case ctSerial: return s.ComPort;
  case ctZindelCAN: return QStringLiteral("Zindel %1").arg(s.ZindelDevice);
  case ctKorvoCAN: return QStringLiteral("KORVO CAN [") + s.USB_CANDevice + QLatin1Char(']');
  case ctKorvoIIC: return QStringLiteral("KORVO IIC [") + s.USB_IICDevice + QLatin1Char(']');
  case ctESDCAN: return QStringLiteral("ESD CAN [Net %1]").arg(s.ESD_CANNet);
  // The embedded virtual module is named, so that a new user sees where the program goes.
  case ctVirtualModule: return QStringLiteral("Virtual module");
  default: return QString();
  }
}

void TFormDownload::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  // Prevents a second transfer when the window is shown again.
  if (Started) return;
  Started = true;
  StaticFileName->setText(ReadBackMode ? QString() : FileName);
  LblName->setEnabled(!ReadBackMode);
  JobStarted();
  // A zero-delay single shot runs Transfer from the event loop after this event returns, so the
  // window is painted before the blocking run starts.
  QTimer::singleShot(0, this, &TFormDownload::Transfer);
}

void TFormDownload::Transfer() {
  Job.Observer = this;
  Job.AutoClose = AutoClose;
  struct Detach {
    TTransferJob &job;
    // Clears the observer however Transfer is left, so the job does not keep a pointer to this
    // window afterwards.
    ~Detach() { job.Observer = nullptr; }
  } detach{Job};
  Job.Run();
  // From here the button closes the window instead of aborting.
  Downloading = false;
  JobEnded();
  BtnAbort->setText(QStringLiteral("&Close"));
  const bool close = Job.Finish(Settings);
  // Finish may have set AutoClose from AutoCloseDownload; the window keeps the value the job ended
  // with.
  AutoClose = Job.AutoClose;
  if (close) accept();
}

void TFormDownload::BtnAbortClick() {
  if (Downloading) {
    // Only sets the flag. The job checks it between words or addresses and ends the transfer
    // itself, so the window stays open until Transfer returns.
    Job.Abort();
    return;
  }
  accept();
}

void TFormDownload::DeviceTypeChanged(const QString &text) { StaticDeviceType->setText(text); }
void TFormDownload::StatusChanged(const QString &text) { StaticProgress->setText(text); }
void TFormDownload::ProgressChanged(int position) { ProgressBar->setValue(position); }

void TFormDownload::IndeterminateChanged(bool on) {
  if (on) {
    ProgressBar->setRange(0, 0);
  } else {
    // The lower bound of 1 keeps the bar out of busy mode when nothing was read: 0 words gives a
    // 0..1 range at value 0.
    ProgressBar->setRange(0, std::max(1, Job.ProgramLength()));
    ProgressBar->setValue(0);
  }
}

void ShowTransferWindow(TTransferJob &job, TGlobalSettings &settings, const QString &fileName,
                        QWidget *parent) {
  TFormDownload form(job, settings, fileName, parent);
  // exec runs a local event loop and returns once accept has closed the window; the form lives on
  // the stack and is destroyed on return.
  form.exec();
}
