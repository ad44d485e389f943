/*
 * Builds the application's modal message boxes. The static rules of TMessageBox decide captions,
 * which buttons appear, which one Enter and Escape choose, where the box goes and what the copy
 * shortcut copies. The constructor lays out an icon, a TMessageText that wraps the text to half
 * the screen width, and a row of equally wide buttons in ButtonTable order. A button click ends
 * the dialog with that row's result code, except Help, which calls the help callback. The beep and
 * the clipboard writer are stored functions.
 */
#include "editor/services/messagebox.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

// One row of ButtonTable: the button's flag, its caption with '&' before the mnemonic letter, and
// the result code a click gives.
struct TButtonRow {
  TMsgButton Bit;
  const char *Caption;
  int Result;
};

// Display order, captions and result codes of the buttons.
constexpr std::array<TButtonRow, 12> ButtonTable{{
    {mbYes, "&Yes", mrYes},
    {mbNo, "&No", mrNo},
    {mbOK, "&OK", mrOK},
    {mbCancel, "&Cancel", mrCancel},
    {mbAbort, "&Abort", mrAbort},
    {mbRetry, "&Retry", mrRetry},
    {mbIgnore, "&Ignore", mrIgnore},
    {mbAll, "A&ll", mrAll},
    {mbNoToAll, "No to all", mrNoToAll},
    {mbYesToAll, "Yes to all", mrYesToAll},
    {mbContinue, "C&ontinue", mrContinue},
    {mbHelp, "&Help", mrNone},
}};

// Keeps the lowest 12 bits, one per table row: (1 << 12) - 1 = 4095.
constexpr unsigned KnownButtons = (1u << ButtonTable.size()) - 1;

const QString HyphenLine = QStringLiteral("---------------------------"); // 27
const QString CrLf = QStringLiteral("\r\n");

// Drops the mnemonic marks, so "A&ll" gives "All".
QString WithoutAmpersand(const QString &caption) {
  QString s = caption;
  return s.remove(QLatin1Char('&'));
}

} // namespace

// ---------------------------------------------------------------------------
// TMessageText

TMessageText::TMessageText(const QString &text, int maxWidth, QWidget *parent)
    : QWidget(parent), text_(text), maxWidth_(std::max(1, maxWidth)) {
  // The widget always takes the size computed by Layout.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  Layout();
}

TMessageText::~TMessageText() { qDeleteAll(paragraphs_); }

void TMessageText::Layout() {
  // The widget owns its QTextLayout objects. The old ones are deleted before new ones are built,
  // and the destructor deletes the last set.
  qDeleteAll(paragraphs_);
  paragraphs_.clear();
  const QFontMetrics fm(font());
  QTextOption option;
  // A word wider than maxWidth_ may break anywhere.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Tab stops fall every 8 average character widths.
  option.setTabStopDistance(8.0 * fm.averageCharWidth());
  qreal y = 0, width = 0;
  const QStringList lines = TMessageBox::PlainText(text_).split(QLatin1Char('\n'));
  for (const QString &paragraph : lines) {
    auto *layout = new QTextLayout(paragraph, font());
    layout->setTextOption(option);
    layout->beginLayout();
    // Each line is placed below the previous one at an absolute y, so paintEvent can draw every
    // paragraph at the origin.
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      line.setLineWidth(maxWidth_);
      line.setPosition(QPointF(0, y));
      y += line.height();
      width = std::max(width, line.naturalTextWidth());
    }
    layout->endLayout();
    paragraphs_.append(layout);
  }
  // The width is the widest line's natural width, rounded up and capped at maxWidth_; the height
  // is the sum of all line heights.
  size_ = QSize(std::min(maxWidth_, int(std::ceil(width))), int(std::ceil(y)));
  updateGeometry();
  update();
}

QSize TMessageText::sizeHint() const { return size_; }

int TMessageText::LineCount() const {
  int n = 0;
  // Counts wrapped lines, so one long paragraph can count as several.
  for (const QTextLayout *layout : paragraphs_)
    n += layout->lineCount();
  return n;
}

void TMessageText::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  for (QTextLayout *layout : paragraphs_)
    layout->draw(&painter, QPointF(0, 0));
}

void TMessageText::changeEvent(QEvent *event) {
  // A font change re-wraps the text with the new metrics before the base class handles the event.
  if (event->type() == QEvent::FontChange)
    Layout();
  QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------
// Rules

QString TMessageBox::KindCaption(int kind) {
  switch (kind) {
  case mkWarning: return QStringLiteral("Warning");
  case mkError: return QStringLiteral("Error");
  case mkInformation: return QStringLiteral("Information");
  case mkConfirmation: return QStringLiteral("Confirmation");
  default: {
    // Any other kind uses the application's display name, or the fixed caption when that is empty.
    const QString title = QApplication::applicationDisplayName();
    return title.isEmpty() ? QStringLiteral("KAPL-IDE") : title;
  }
  }
}

QString TMessageBox::ButtonCaption(TMsgButton button) {
  for (const auto &row : ButtonTable)
    if (row.Bit == button)
      return QString::fromLatin1(row.Caption);
  return QString();
}

int TMessageBox::ButtonResult(TMsgButton button) {
  for (const auto &row : ButtonTable)
    if (row.Bit == button)
      return row.Result;
  return mrNone;
}

unsigned TMessageBox::ShownButtons(unsigned buttons) {
  buttons &= KnownButtons;
  // No known bit means an OK box, so every box shows at least one button.
  return buttons == 0 ? unsigned(mbOK) : buttons;
}

unsigned TMessageBox::DefaultButtonOf(unsigned buttons) {
  buttons = ShownButtons(buttons);
  // Enter goes to OK, else Yes, else Retry. Yes|No|Cancel gives Yes; Abort|Ignore gives 0.
  for (unsigned bit : {unsigned(mbOK), unsigned(mbYes), unsigned(mbRetry)})
    if (buttons & bit)
      return bit;
  return 0;
}

unsigned TMessageBox::EscapeButtonOf(unsigned buttons) {
  buttons = ShownButtons(buttons);
  // Escape goes to Cancel, else No, else OK, so Yes|No gives No.
  for (unsigned bit : {unsigned(mbCancel), unsigned(mbNo), unsigned(mbOK)})
    if (buttons & bit)
      return bit;
  return 0;
}

int TMessageBox::EscapeResult(unsigned buttons) {
  const unsigned bit = EscapeButtonOf(buttons);
  // Without such a button, as with Abort|Retry|Ignore, Escape still ends the box with mrCancel.
  return bit ? ButtonResult(TMsgButton(bit)) : mrCancel;
}

QString TMessageBox::PlainText(QString text) {
  // CR LF is replaced before a lone CR; the other order would turn each CR LF into two breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

QString TMessageBox::ClipboardText(const QString &caption, const QString &text, unsigned buttons) {
  QString captions;
  buttons = ShownButtons(buttons);
  for (const auto &row : ButtonTable)
    if (buttons & row.Bit)
      captions += WithoutAmpersand(QString::fromLatin1(row.Caption)) + QStringLiteral("   ");
  // The text's own line breaks become CR LF like every other line of the copy.
  const QString body = PlainText(text).replace(QLatin1Char('\n'), CrLf);
  // The copy holds the caption, the text and the button captions, separated by lines of hyphens,
  // and every line ends in CR LF. Each button caption loses its '&' and is followed by three
  // spaces.
  return HyphenLine + CrLf + caption + CrLf + HyphenLine + CrLf + body + CrLf + HyphenLine +
         CrLf + captions + CrLf + HyphenLine + CrLf;
}

QPoint TMessageBox::Placement(QSize box, QRect over, QRect screen, int x, int y) {
  // A negative coordinate centres the box on `over` along that axis.
  QPoint p(x >= 0 ? x : over.x() + (over.width() - box.width()) / 2,
           y >= 0 ? y : over.y() + (over.height() - box.height()) / 2);
  if (screen.isValid()) {
    // QRect's right and bottom are inclusive, hence the +1. With a screen 1920 wide starting at 0
    // and a box 400 wide, x = 1800 becomes 1520. The left edge wins when the box is wider than the
    // screen.
    p.setX(std::max(screen.left(), std::min(p.x(), screen.right() + 1 - box.width())));
    p.setY(std::max(screen.top(), std::min(p.y(), screen.bottom() + 1 - box.height())));
  }
  return p;
}

bool TMessageBox::WriteSystemClipboard(const QString &text) {
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard)
    return false;
  clipboard->setText(text);
  // Reading the text back checks that the clipboard actually took it.
  return clipboard->text() == text;
}

// ---------------------------------------------------------------------------
// TMessageBox

TMessageBox::TMessageBox(const QString &text, int kind, unsigned buttons, int helpContext,
                         QWidget *parent)
    : QDialog(parent), text_(text), kind_(kind), buttons_(buttons), helpContext_(helpContext),
      beep_([] { QApplication::beep(); }), writer_(&TMessageBox::WriteSystemClipboard) {
  setWindowTitle(KindCaption(kind));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setModal(true);

  // SP_CustomBase marks "no icon", which is what any other kind gets.
  QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
  switch (kind) {
  case mkWarning: icon = QStyle::SP_MessageBoxWarning; break;
  case mkError: icon = QStyle::SP_MessageBoxCritical; break;
  case mkInformation: icon = QStyle::SP_MessageBoxInformation; break;
  case mkConfirmation: icon = QStyle::SP_MessageBoxQuestion; break;
  default: break;
  }

  auto *top = new QHBoxLayout;
  top->setSpacing(16);
  if (icon != QStyle::SP_CustomBase) {
    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("LblIcon"));
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    iconLabel->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
    top->addWidget(iconLabel, 0, Qt::AlignTop);
  }
  // The text may take up to half the available screen width before it wraps.
  textWidget_ = new TMessageText(text, ScreenArea().width() / 2, this);
  textWidget_->setObjectName(QStringLiteral("LblText"));
  top->addWidget(textWidget_, 0, Qt::AlignTop);
  top->addStretch(1);

  auto *row = new QHBoxLayout;
  row->addStretch(1);
  const unsigned shown = ShownButtons(buttons);
  const QFontMetrics fm(font());
  int width = MinButtonWidth;
  for (const auto &entry : ButtonTable) {
    if (!(shown & entry.Bit))
      continue;
    const QString caption = QString::fromLatin1(entry.Caption);
    auto *button = new QPushButton(caption, this);
    // The object name is "Btn" plus the caption without '&' and spaces, so "No to all" gives
    // "BtnNotoall".
    button->setObjectName(QStringLiteral("Btn") + WithoutAmpersand(caption).remove(QLatin1Char(' ')));
    button->setAutoDefault(true);
    // Every button gets the widest of MinButtonWidth, any caption width plus ButtonMargin, and any
    // button's own size hint.
    width = std::max({width, fm.horizontalAdvance(WithoutAmpersand(caption)) + ButtonMargin,
                      button->sizeHint().width()});
    buttonList_.append({entry.Bit, button});
    row->addWidget(button);
    // Help leaves the box open; every other button ends it with its row's result code.
    if (entry.Bit == mbHelp) {
      connect(button, &QPushButton::clicked, this, &TMessageBox::HelpClicked);
    } else {
      const int result = entry.Result;
      connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    }
  }
  for (const auto &entry : buttonList_)
    entry.second->setFixedWidth(width);
  row->addStretch(1);

  auto *outer = new QVBoxLayout(this);
  // The box follows its content's size and cannot be resized.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  outer->setSpacing(20);
  outer->addLayout(top);
  outer->addLayout(row);

  // Without a default button by the rules, Enter presses the first (focused) button.
  QPushButton *focus = DefaultButton() ? DefaultButton() : buttonList_.first().second;
  // buttonList_ is never empty, because ShownButtons always leaves at least one known bit.
  focus->setDefault(true);
  focus->setFocus(Qt::OtherFocusReason);

  adjustSize();
  // Placing with -1, -1 centres the box over the main window, or over the screen.
  Place(-1, -1);
}

QPushButton *TMessageBox::Button(TMsgButton button) const {
  for (const auto &entry : buttonList_)
    if (entry.first == button)
      return entry.second;
  return nullptr;
}

QList<QPushButton *> TMessageBox::Buttons() const {
  QList<QPushButton *> list;
  for (const auto &entry : buttonList_)
    list.append(entry.second);
  return list;
}

QPushButton *TMessageBox::DefaultButton() const {
  const unsigned bit = DefaultButtonOf(buttons_);
  return bit ? Button(TMsgButton(bit)) : nullptr;
}

QRect TMessageBox::ScreenArea() const {
  QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  // Without any screen, a 1024 × 768 area is used.
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void TMessageBox::Place(int x, int y) {
  QRect screen = ScreenArea();
  // Only when both coordinates are given does the screen under that point bound the box.
  if (x >= 0 && y >= 0)
    if (QScreen *at = QGuiApplication::screenAt(QPoint(x, y)))
      screen = at->availableGeometry();
  QWidget *main = parentWidget() ? parentWidget()->window() : nullptr;
  // A hidden or missing main window makes the box centre on the screen area.
  const QRect over = main && main->isVisible() ? main->frameGeometry() : screen;
  move(Placement(size(), over, screen, x, y));
}

void TMessageBox::CopyToClipboard() {
  // The beep sounds before copying, whether or not the copy succeeds.
  if (beep_)
    beep_();
  if (writer_ && writer_(ClipboardText()))
    return;
  // A missing writer or a failed write shows an error box that uses the same beep.
  TMessageBox failure(QStringLiteral("Cannot open clipboard"), mkError, mbOK, 0, this);
  failure.SetBeep(beep_);
  failure.exec();
}

void TMessageBox::HelpClicked() {
  if (help_) {
    help_(helpContext_);
    return;
  }
  // Without a help callback, an information box names the help context number.
  TMessageBox info(QStringLiteral("No help is available for help topic %1.").arg(helpContext_),
                   mkInformation, mbOK, 0, this);
  info.SetBeep(beep_);
  info.exec();
}

void TMessageBox::keyPressEvent(QKeyEvent *event) {
  if (event->matches(QKeySequence::Copy)) {
    CopyToClipboard();
    return;
  }
  // Escape is handled here, before QDialog would turn it into reject, so it gives the escape
  // button's result. Escape with modifiers falls through to QDialog.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    done(EscapeResult(buttons_));
    return;
  }
  QDialog::keyPressEvent(event);
}

// Closing the window or any other reject ends with mrCancel, whatever buttons are shown.
void TMessageBox::reject() { done(mrCancel); }
