// The BLDC configurator's window.

#include "tuning/ui/formbldcconfigurator.h"

#include "comm/requestengine.h"
#include "core/fileio.h"
#include "core/userdialogs.h"
#include "tuning/ui/framepacer.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <climits>

namespace {

// Grey of the chart grid lines drawn every 7 pixels by PaintBLDCChart.
const QColor GridColour(175, 179, 181);

// Drops the characters a value cannot contain, with a beep; keys without text
// (arrows, Delete) and control characters (Escape, Ctrl+V) pass.
class TValueKeyFilter : public QObject {
public:
  // Keeps a reference to the message service, which must outlive the filter because every refused
  // key calls its Beep.
  TValueKeyFilter(TMessageService &messages, QObject *parent) : QObject(parent), messages_(messages) {}
  // Returning true swallows the key press so the editor never sees it. Only the first character of
  // the key's text is judged by TBLDCConfigurator::KeyAccepted. Any other event goes on to the
  // base filter.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::KeyPress) {
      const QString text = static_cast<QKeyEvent *>(event)->text();
      // An empty text (arrow keys, Delete) or a non-printable first character (Escape, Ctrl+V)
      // skips the test, so editing and pasting keys still reach the editor.
      if (!text.isEmpty() && text.at(0).isPrint() && !TBLDCConfigurator::KeyAccepted(text.at(0))) {
        messages_.Beep();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

private:
  TMessageService &messages_;
};

// The editor of the value column: a line edit with the key filter; a committed value
// is handed to the window's validation (posted, so that the module conversation does
// not run inside the view's commit).
class TValueDelegate : public QStyledItemDelegate {
public:
  // The form is the delegate's Qt parent, so the delegate is deleted with the window. The single
  // key filter is a child of the delegate and is shared by every editor it creates.
  TValueDelegate(TFormBLDCConfigurator &form, TMessageService &messages)
      : QStyledItemDelegate(&form), form_(form), filter_(new TValueKeyFilter(messages, this)) {}
  // Each new editor gets the object name "ValueEditor" and the shared key filter. The editor
  // itself comes from the base delegate.
  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    editor->setObjectName("ValueEditor");
    editor->installEventFilter(filter_);
    return editor;
  }
  // The text is written into the model first and then read back from the index, so the posted
  // value is exactly what the cell holds. Row and text are captured by value because the editor
  // and the commit are gone when the queued call runs from the event loop.
  void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override {
    QStyledItemDelegate::setModelData(editor, model, index);
    const int row = index.row();
    const QString text = index.data().toString();
    QMetaObject::invokeMethod(
        &form_, [f = &form_, row, text] { f->ValueListParametersValidate(row, text); }, Qt::QueuedConnection);
  }

private:
  TFormBLDCConfigurator &form_;
  TValueKeyFilter *filter_;
};

// The items follow the order of BLDCValueKinds(), so a combo index equals a value kind. The
// constructor's setCurrentIndex(int(Kind...)) and the Cb...Change slots rely on that.
QComboBox *Selector(const char *name, QWidget *parent) {
  auto *cb = new QComboBox(parent);
  cb->setObjectName(name);
  for (const TBLDCValueKindInfo &k : BLDCValueKinds()) cb->addItem(QString::fromLatin1(k.Item));
  return cb;
}

// "The file "<name>" cannot be written." and the system's reason on the next line.
QString CannotWriteText(const QString &name, const QString &reason) {
  QString text = QStringLiteral("The file \"") + name + QStringLiteral("\" cannot be written.");
  if (!reason.isEmpty()) text += QLatin1Char('\r') + reason;
  return text;
}

// With autoDefault off, no button becomes the dialog's default when it takes focus. Return, for
// example when committing a value in the list, therefore does not press it.
QPushButton *Button(const QString &text, const char *name, QWidget *parent) {
  auto *b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

} // namespace

// ---- Chart painting ----

void PaintBLDCChart(QImage &picture, const TBLDCChart &chart) {
  // The grid starts at 0 and includes the far edges. For a width of 350, vertical lines fall at x
  // = 0, 7, …, 350.
  const int w = picture.width(), h = picture.height();
  QPainter p(&picture);
  p.fillRect(picture.rect(), Qt::white);
  p.setPen(GridColour);
  for (int x = 0; x <= w; x += 7) p.drawLine(x, 0, x, h);
  for (int y = 0; y <= h; y += 7) p.drawLine(0, y, w, y);

  // Scales gets the picture height and returns the left and right scales. Their Min and Max values
  // label the bottom and top corners.
  const auto [left, right] = chart.Scales(h);
  const QFontMetrics fm(p.font());
  const int t = fm.height();
  // For right alignment the text starts its advance width plus 1 pixel left of the last column,
  // ending at the right edge. The rectangle is one pixel wider than the text so the last glyph is
  // not clipped.
  auto label = [&](const QColor &colour, qint64 value, int y, bool rightAligned) {
    const QString text = QString::number(value);
    const int x = rightAligned ? w - 1 - fm.horizontalAdvance(text) : 1;
    p.setPen(colour);
    p.drawText(QRect(x, y, fm.horizontalAdvance(text) + 1, t), Qt::AlignLeft | Qt::AlignTop, text);
  };
  // The bottom labels start at h - t - 1, one font height and one pixel above the bottom edge. The
  // top labels start at y = 1.
  label(Qt::red, left.Min, h - t - 1, false);
  label(Qt::red, left.Max, 1, false);
  label(Qt::blue, right.Min, h - t - 1, true);
  label(Qt::blue, right.Max, 1, true);

  // The curves are drawn last, over the grid and the labels. Each curve uses the value series
  // chosen for that side and its scale.
  p.setPen(Qt::red);
  p.drawPolyline(chart.Curve(chart.Left, left, h));
  p.setPen(Qt::blue);
  p.drawPolyline(chart.Curve(chart.Right, right, h));
}

// The picture has the chart's fixed size in an opaque format.
TBLDCChartBox::TBLDCChartBox(const TBLDCChart &chart, QWidget *parent)
    : QWidget(parent), chart_(chart), picture_(TBLDCChart::Width, TBLDCChart::Height, QImage::Format_RGB32) {
  setFixedSize(TBLDCChart::Width, TBLDCChart::Height);
  // WA_OpaquePaintEvent is allowed because paintEvent covers the whole widget with the picture.
  // Rendering in the constructor makes Picture() valid before the first paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  Render();
}

void TBLDCChartBox::Render() { PaintBLDCChart(picture_, chart_); }

// Every repaint renders from the chart again, so an update() call is enough to make the box follow
// new chart data.
void TBLDCChartBox::paintEvent(QPaintEvent *) {
  Render();
  QPainter(this).drawImage(0, 0, picture_);
}

// ---- The window ----

TFormBLDCConfigurator::TFormBLDCConfigurator(TRequestEngine &engine, int modType, TDialogService &dialogs,
                                             QWidget *parent, const TPollOptions &poll)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Session(engine, modType, poll), dialogs_(dialogs) {
  setObjectName("FormBLDCConfigurator");
  setWindowTitle("BLDC Configuration Tool");

  // ---- Pages: the parameter list and the KAPL commands ----
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  TabValues = new QWidget;
  TabValues->setObjectName("TabValues");
  // The table starts with no rows. showEvent fills it on the first show, from Session.Rows.
  ValueListParameters = new QTableWidget(0, 2, TabValues);
  ValueListParameters->setObjectName("ValueListParameters");
  ValueListParameters->setHorizontalHeaderLabels({"Type", "Value"});
  ValueListParameters->verticalHeader()->hide();
  ValueListParameters->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  ValueListParameters->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
  ValueListParameters->setColumnWidth(1, 90);
  ValueListParameters->setSelectionMode(QAbstractItemView::SingleSelection);
  // With AnyKeyPressed, typing on a selected value cell starts editing at once, and the delegate's
  // key filter then drops characters a value cannot contain.
  ValueListParameters->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                       QAbstractItemView::AnyKeyPressed);
  // Only the value column gets the delegate. The key column is made non-editable by the item flags
  // set in showEvent.
  ValueListParameters->setItemDelegateForColumn(1, new TValueDelegate(*this, engine.Messages()));
  ValueListParameters->setMinimumWidth(340);
  (new QVBoxLayout(TabValues))->addWidget(ValueListParameters);
  PageControl->addTab(TabValues, "Values");

  TabKAPL = new QWidget;
  TabKAPL->setObjectName("TabKAPL");
  MemoKAPL = new QPlainTextEdit(TabKAPL);
  MemoKAPL->setObjectName("MemoKAPL");
  MemoKAPL->setReadOnly(true);
  MemoKAPL->setLineWrapMode(QPlainTextEdit::NoWrap);
  BtnCopy = Button("Copy", "BtnCopy", TabKAPL);
  auto *kaplLayout = new QVBoxLayout(TabKAPL);
  kaplLayout->addWidget(MemoKAPL);
  auto *copyRow = new QHBoxLayout;
  copyRow->addStretch(1);
  copyRow->addWidget(BtnCopy);
  kaplLayout->addLayout(copyRow);
  PageControl->addTab(TabKAPL, "KAPL");

  // ---- Charts ----
  auto chartGroup = [this](int n, QComboBox *&left, QComboBox *&right, QCheckBox *&equal, TBLDCChartBox *&box,
                           QPushButton *&save, const TBLDCChart &chart) {
    auto *grp = new QGroupBox(QStringLiteral(" Chart %1 ").arg(n), this);
    left = Selector(n == 1 ? "CbValue1Left" : "CbValue2Left", grp);
    right = Selector(n == 1 ? "CbValue1Right" : "CbValue2Right", grp);
    equal = new QCheckBox("Equal scales", grp);
    equal->setObjectName(n == 1 ? "CheckEqualScale1" : "CheckEqualScale2");
    box = new TBLDCChartBox(chart, grp);
    box->setObjectName(n == 1 ? "PBValue1" : "PBValue2");
    save = Button("Save as PNG...", n == 1 ? "BtnSaveChart1" : "BtnSaveChart2", grp);
    auto *g = new QGridLayout(grp);
    auto *leftLabel = new QLabel("Left (red):", grp);
    auto *rightLabel = new QLabel("Right (blue):", grp);
    leftLabel->setBuddy(left);
    rightLabel->setBuddy(right);
    g->addWidget(leftLabel, 0, 0);
    g->addWidget(left, 0, 1);
    g->addWidget(rightLabel, 1, 0);
    g->addWidget(right, 1, 1);
    // The chart box spans rows 0 to 2 of column 2, beside both selectors and the check box.
    g->addWidget(box, 0, 2, 3, 1);
    g->addWidget(equal, 2, 0, 1, 2);
    g->addWidget(save, 3, 0, 1, 2);
    return grp;
  };
  QGroupBox *grpChart1 = chartGroup(1, CbValue1Left, CbValue1Right, CheckEqualScale1, PBValue1, BtnSaveChart1,
                                    Session.Chart1);
  QGroupBox *grpChart2 = chartGroup(2, CbValue2Left, CbValue2Right, CheckEqualScale2, PBValue2, BtnSaveChart2,
                                    Session.Chart2);
  // The selections as they were last time.
  CbValue1Left->setCurrentIndex(int(Session.Chart1.KindLeft));
  CbValue1Right->setCurrentIndex(int(Session.Chart1.KindRight));
  CbValue2Left->setCurrentIndex(int(Session.Chart2.KindLeft));
  CbValue2Right->setCurrentIndex(int(Session.Chart2.KindRight));
  CheckEqualScale1->setChecked(Session.Chart1.EqualScales);
  CheckEqualScale2->setChecked(Session.Chart2.EqualScales);

  // ---- Live values ----
  auto *grpValues = new QGroupBox(" Actual values ", this);
  auto *values = new QGridLayout(grpValues);
  // With i = k - 1 the fields fill three rows top to bottom, then the next label/field column
  // pair. For example, i = 4 lands in row 1, label in column 2 and field in column 3.
  for (uint32_t k = vkTargetPosition; k <= vkActualPWM; ++k) {
    auto *e = new QLineEdit("0", grpValues);
    e->setObjectName(QStringLiteral("StaticValue%1").arg(k));
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignRight);
    e->setMinimumWidth(100);
    // StaticValues is indexed by the value kind itself, which is how ShowValue finds a field.
    StaticValues[k] = e;
    const int i = int(k) - 1;
    values->addWidget(new QLabel(QString::fromLatin1(BLDCValueKinds()[k].Label), grpValues), i % 3, (i / 3) * 2);
    values->addWidget(e, i % 3, (i / 3) * 2 + 1);
  }

  // ---- Motion ----
  auto *grpMotion = new QGroupBox(" Motor ", this);
  EditVelocity = new QSpinBox(grpMotion);
  EditVelocity->setObjectName("EditVelocity");
  EditPosition = new QSpinBox(grpMotion);
  EditPosition->setObjectName("EditPosition");
  for (QSpinBox *s : {EditVelocity, EditPosition}) {
    // The spin boxes take the whole int range, so any velocity or position an int can hold can be
    // entered.
    s->setRange(INT_MIN, INT_MAX);
    s->setValue(0);
    s->setMinimumWidth(110);
  }
  BtnROL = Button("ROL", "BtnROL", grpMotion);
  BtnROR = Button("ROR", "BtnROR", grpMotion);
  BtnMST = Button("MST", "BtnMST", grpMotion);
  BtnMVP = Button("MVP", "BtnMVP", grpMotion);
  auto *motion = new QGridLayout(grpMotion);
  auto *lblVelocity = new QLabel("&Velocity:", grpMotion);
  lblVelocity->setBuddy(EditVelocity);
  auto *lblPosition = new QLabel("&Position:", grpMotion);
  lblPosition->setBuddy(EditPosition);
  motion->addWidget(lblVelocity, 0, 0);
  motion->addWidget(EditVelocity, 0, 1);
  motion->addWidget(BtnROL, 0, 2);
  motion->addWidget(BtnROR, 0, 3);
  motion->addWidget(BtnMST, 0, 4);
  motion->addWidget(lblPosition, 1, 0);
  motion->addWidget(EditPosition, 1, 1);
  motion->addWidget(BtnMVP, 1, 2);

  // ---- Recording and Close ----
  BtnRecord = Button("&Record...", "BtnRecord", this);
  LblRecord = new QLabel(this);
  LblRecord->setObjectName("LblRecord");
  BtnClose = Button("&Close", "BtnClose", this);

  auto *right = new QVBoxLayout;
  right->addWidget(grpChart1);
  right->addWidget(grpChart2);
  right->addWidget(grpValues);
  right->addWidget(grpMotion);
  auto *columns = new QHBoxLayout;
  columns->addWidget(PageControl, 1);
  columns->addLayout(right);
  auto *bottom = new QHBoxLayout;
  bottom->addWidget(BtnRecord);
  bottom->addWidget(LblRecord, 1);
  bottom->addWidget(BtnClose);
  auto *main = new QVBoxLayout(this);
  main->addLayout(columns);
  main->addLayout(bottom);
  // SetFixedSize keeps the dialog at its layout's size hint, so it cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // ---- Events ----
  connect(BtnROL, &QPushButton::clicked, this, &TFormBLDCConfigurator::BtnROLClick);
  connect(BtnROR, &QPushButton::clicked, this, &TFormBLDCConfigurator::BtnRORClick);
  connect(BtnMST, &QPushButton::clicked, this, &TFormBLDCConfigurator::BtnMSTClick);
  connect(BtnMVP, &QPushButton::clicked, this, &TFormBLDCConfigurator::BtnMVPClick);
  // reject() ends in done(), which stops the poll and any recording, like every other way of
  // closing.
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(CbValue1Left, &QComboBox::currentIndexChanged, this, &TFormBLDCConfigurator::CbValue1LeftChange);
  connect(CbValue1Right, &QComboBox::currentIndexChanged, this, &TFormBLDCConfigurator::CbValue1RightChange);
  connect(CbValue2Left, &QComboBox::currentIndexChanged, this, &TFormBLDCConfigurator::CbValue2LeftChange);
  connect(CbValue2Right, &QComboBox::currentIndexChanged, this, &TFormBLDCConfigurator::CbValue2RightChange);
  connect(CheckEqualScale1, &QCheckBox::toggled, this, &TFormBLDCConfigurator::CheckEqualScaleClick);
  connect(CheckEqualScale2, &QCheckBox::toggled, this, &TFormBLDCConfigurator::CheckEqualScaleClick);
  // The lambda passes on only the new row and column of currentCellChanged.
  connect(ValueListParameters, &QTableWidget::currentCellChanged, this,
          [this](int row, int column) { ValueListParametersSelectCell(row, column); });
  // The KAPL text is rebuilt each time its tab becomes current, so it reflects the parameter
  // values of that moment.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
    if (PageControl->widget(index) == TabKAPL) TabKAPLShow();
  });
  connect(BtnCopy, &QPushButton::clicked, this, &TFormBLDCConfigurator::BtnCopyClick);
  connect(BtnSaveChart1, &QPushButton::clicked, this, [this] { BtnSaveChartClick(1); });
  connect(BtnSaveChart2, &QPushButton::clicked, this, [this] { BtnSaveChartClick(2); });
  connect(BtnRecord, &QPushButton::clicked, this, &TFormBLDCConfigurator::BtnRecordClick);

  // Session calls these callbacks: a changed parameter row, and a recording that stopped because a
  // line failed.
  Session.RowChanged = [this](int row) { ShowRow(row); };
  Session.RecordingFailed = [this](const QString &reason) { RecordingFailed(reason); };
  // The poll brings a value every millisecond; the numbers and charts show them once a
  // frame.
  auto *live = new TFramePacer(TFramePacer::DefaultFrameMs, [this] { ShowLiveValues(); }, this);
  // Each kind below 32 sets its bit in changedValues_; for example, kind 3 sets 0x8. A kind of 32
  // or more gets no bit but still asks the pacer for a frame.
  Session.ValueChanged = [this, live](uint32_t kind) {
    if (kind < 32) changedValues_ |= 1u << kind;
    live->Changed();
  };
  // The charts are only flagged here. ShowLiveValues repaints both boxes at the next frame.
  Session.ChartsChanged = [this, live] {
    chartsChanged_ = true;
    live->Changed();
  };
}

// closed_ tells whether done() already ran. If the window is destroyed without done(), the session
// is still closed and the selections stored, exactly once.
TFormBLDCConfigurator::~TFormBLDCConfigurator() {
  if (!closed_) {
    Session.Close();
    Session.StoreSelections();
  }
}

// shown_ limits the filling to the first show; later shows only call the base handler.
void TFormBLDCConfigurator::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  if (shown_) return;
  shown_ = true;
  Session.FillParameterList();
  // showingRows_ is set while code writes rows. ValueListParametersValidate ignores calls made
  // while it is set.
  showingRows_ = true;
  ValueListParameters->setRowCount(int(Session.Rows.size()));
  for (int i = 0; i < int(Session.Rows.size()); ++i) {
    auto *key = new QTableWidgetItem(Session.Rows[size_t(i)].Key);
    // Key cells are enabled and selectable but not editable.
    key->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    ValueListParameters->setItem(i, 0, key);
    ValueListParameters->setItem(i, 1, new QTableWidgetItem(Session.Rows[size_t(i)].Value));
  }
  showingRows_ = false;
  // Queued, so the parameters are read from the event loop after the window has appeared rather
  // than inside showEvent.
  QMetaObject::invokeMethod(this, &TFormBLDCConfigurator::ReadAllParameters, Qt::QueuedConnection);
}

// closed_ makes the shutdown run only once, however often done is called. The destructor then
// skips it.
void TFormBLDCConfigurator::done(int result) {
  if (!closed_) {
    closed_ = true;
    // A running recording ends with the window and its file is finished.
    const bool recording = Session.Recording();
    // Without a running recording, finished is true and no message follows. Otherwise it is the
    // result of StopRecording.
    const bool finished = !recording || Session.StopRecording();
    Session.Close();
    Session.StoreSelections();
    // The write failure is reported after the session is closed and the selections are stored, so
    // those steps do not wait on the message box.
    if (!finished)
      Session.Messages().ShowMessageBox(CannotWriteText(recordName_, Session.RecordingError()), mkError, mbOK);
  }
  QDialog::done(result);
}

// The call is queued from showEvent and may arrive after the window has closed. The guard keeps it
// from talking to the module then.
void TFormBLDCConfigurator::ReadAllParameters() {
  if (!closed_) Session.ReadAllParameters();
}

// item is null for a row the table does not have (yet). The cell text is set with showingRows_ on,
// so the change is not treated as user input.
void TFormBLDCConfigurator::ShowRow(int row) {
  QTableWidgetItem *item = ValueListParameters->item(row, 1);
  if (!item) return;
  showingRows_ = true;
  item->setText(Session.Rows[size_t(row)].Value);
  showingRows_ = false;
}

// Every flagged kind is shown once and the bits are cleared. Values that changed several times
// within one frame are shown only at their latest value.
void TFormBLDCConfigurator::ShowLiveValues() {
  for (uint32_t kind = 0; kind < 32; ++kind)
    if (changedValues_ & (1u << kind)) ShowValue(kind);
  changedValues_ = 0;
  if (chartsChanged_) {
    chartsChanged_ = false;
    // update() only schedules a repaint; TBLDCChartBox::paintEvent renders the picture from the
    // chart.
    PBValue1->update();
    PBValue2->update();
  }
}

void TFormBLDCConfigurator::ShowValue(uint32_t kind) {
  // vkNone and kinds from BLDCValueKindCount upward have no field in StaticValues, so they are
  // skipped.
  if (kind > vkNone && kind < uint32_t(BLDCValueKindCount))
    StaticValues[kind]->setText(QString::number(Session.LiveValues[kind]));
}

// ---- Motion ----

void TFormBLDCConfigurator::BtnROLClick() { Session.RotateLeft(EditVelocity->value()); }
// The velocity is read from the spin box at the moment of the click.
void TFormBLDCConfigurator::BtnRORClick() { Session.RotateRight(EditVelocity->value()); }
void TFormBLDCConfigurator::BtnMSTClick() { Session.MotorStop(); }
// The target position is read from the spin box at the moment of the click.
void TFormBLDCConfigurator::BtnMVPClick() { Session.MoveTo(EditPosition->value()); }

// ---- Charts ----

void TFormBLDCConfigurator::CbValue1LeftChange(int index) { Session.Chart1.KindLeft = uint32_t(std::max(index, 0)); }
// Qt passes -1 when a combo box has no current item, and std::max turns that into kind 0.
void TFormBLDCConfigurator::CbValue1RightChange(int index) { Session.Chart1.KindRight = uint32_t(std::max(index, 0)); }
void TFormBLDCConfigurator::CbValue2LeftChange(int index) { Session.Chart2.KindLeft = uint32_t(std::max(index, 0)); }
void TFormBLDCConfigurator::CbValue2RightChange(int index) { Session.Chart2.KindRight = uint32_t(std::max(index, 0)); }

// Both toggles share this slot, so both charts' flags are read from their boxes and both boxes are
// repainted.
void TFormBLDCConfigurator::CheckEqualScaleClick() {
  Session.Chart1.EqualScales = CheckEqualScale1->isChecked();
  Session.Chart2.EqualScales = CheckEqualScale2->isChecked();
  PBValue1->update();
  PBValue2->update();
}

void TFormBLDCConfigurator::BtnSaveChartClick(int chart) {
  const QString name = dialogs_.SaveFileName(QStringLiteral("Save chart %1").arg(chart),
                                             QStringLiteral("PNG pictures (*.png)|*.png|All files (*.*)|*.*"),
                                             QStringLiteral("png"), QString(), fkExports);
  // An empty name means the file dialog was cancelled. Nothing is drawn or written.
  if (name.isEmpty()) return;
  TBLDCChartBox *box = chart == 1 ? PBValue1 : PBValue2;
  // The picture is rendered anew so the saved PNG shows the chart as it is now, not as last
  // painted.
  box->Render();
  // The picture is encoded in memory and written as one file (FileIO::WriteFile): a
  // failing write leaves an older picture of that name whole.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  QString why;
  // An encoding error is taken from the writer and the file is not touched. Otherwise WriteFile
  // fills why on failure, so an empty why means the file was written.
  if (!writer.write(box->Picture())) why = writer.errorString();
  else FileIO::WriteFile(name, png, &why);
  if (!why.isEmpty()) Session.Messages().ShowMessageBox(CannotWriteText(name, why), mkError, mbOK);
}

// ---- The list ----

void TFormBLDCConfigurator::ValueListParametersSelectCell(int row, int) { Session.SelectRow(row); }

// ValidateValue decides what the row keeps. ShowRow then puts the session's value back in the
// cell, which may differ from the typed text.
void TFormBLDCConfigurator::ValueListParametersValidate(int row, const QString &text) {
  if (closed_ || showingRows_) return;
  Session.ValidateValue(row, text);
  ShowRow(row);
}

// The command lines are joined with '\n' for the read-only text box.
void TFormBLDCConfigurator::TabKAPLShow() { MemoKAPL->setPlainText(Session.CommandList().join(QLatin1Char('\n'))); }

// The clipboard gets the text box's content, which is as current as the last time the KAPL tab was
// shown.
void TFormBLDCConfigurator::BtnCopyClick() { QApplication::clipboard()->setText(MemoKAPL->toPlainText()); }

// ---- Recording ----

void TFormBLDCConfigurator::BtnRecordClick() {
  // A click during a recording stops it. The label shows the count of recorded cycles, or
  // "Recording failed" when the file could not be finished.
  if (Session.Recording()) {
    const bool finished = Session.StopRecording();
    BtnRecord->setText("&Record...");
    LblRecord->setText(QStringLiteral("%1 cycles recorded").arg(Session.RecordedLines()));
    if (!finished) {
      LblRecord->setText(QStringLiteral("Recording failed"));
      Session.Messages().ShowMessageBox(CannotWriteText(recordName_, Session.RecordingError()), mkError, mbOK);
    }
    return;
  }
  const QString name = dialogs_.SaveFileName(QStringLiteral("Record live values"),
                                             QStringLiteral("CSV files (*.csv)|*.csv|All files (*.*)|*.*"),
                                             QStringLiteral("csv"), QString(), fkExports);
  // An empty name means the file dialog was cancelled, and no recording starts.
  if (name.isEmpty()) return;
  if (!Session.StartRecording(name)) {
    Session.Messages().ShowMessageBox(CannotWriteText(name, Session.RecordingError()), mkError, mbOK);
    return;
  }
  // recordName_ is set only after a successful start. It names the file in the messages of done,
  // BtnRecordClick and RecordingFailed.
  recordName_ = name;
  BtnRecord->setText("Stop &recording");
  LblRecord->setText(QStringLiteral("Recording to ") + QFileInfo(name).fileName());
}

// The button and label are reset at once. The message box is posted and is shown later from the
// event loop.
void TFormBLDCConfigurator::RecordingFailed(const QString &reason) {
  BtnRecord->setText("&Record...");
  LblRecord->setText(QStringLiteral("Recording stopped after %1 cycles").arg(Session.RecordedLines()));
  // Shown from the event loop, not from inside the poll's reply.
  QMetaObject::invokeMethod(
      this, [this, reason] {
        // The reason is captured by value, since the message box appears after this call has
        // returned.
        Session.Messages().ShowMessageBox(QStringLiteral("The recording stopped.\r") + CannotWriteText(recordName_, reason),
                                          mkError, mbOK);
      },
      Qt::QueuedConnection);
}

// ---- Opening ----

void ShowBLDCConfigurator(TRequestEngine &engine, TDialogService &dialogs, QWidget *parent) {
  // If the interface cannot be opened, ErrorInterface reports it and the function returns without
  // closing anything.
  if (!engine.OpenInterface()) {
    engine.ErrorInterface();
    return;
  }
  // Without a module type from CheckBLDCModule no window opens, but the interface is still closed
  // below.
  if (const auto type = CheckBLDCModule(engine)) {
    // The form lives inside this block, so its shutdown and destruction, with Session.Close, run
    // before CloseInterface.
    TFormBLDCConfigurator form(engine, *type, dialogs, parent);
    form.exec();
  }
  engine.CloseInterface();
}
