#pragma once
// The workbench's own message box: a modal dialog with a kind (caption and icon), a
// free set of buttons with fixed captions and result codes, an optional screen
// position and a copy-to-clipboard key.  Every window reaches it through
// TMessageService (core/userdialogs.h); TWidgetMessageService shows it.
//
// How the box is built:
// - caption and icon by kind: "Warning", "Error", "Information", "Confirmation" with the
//   style's exclamation, stop, information and question icons; the custom kind (and any
//   unknown kind) shows the application title and no icon;
// - the text, word-wrapped within half the width of the screen, tab stops every eight
//   average characters; a word longer than that width is broken where it must be, so
//   that nothing is cut off.  Line breaks may be written CR, LF or CR LF;
// - the requested buttons left to right in bit order, all of one width (the widest
//   caption plus a margin, never narrower than MinButtonWidth), centred in a row under
//   the text.  An empty button set shows OK, so that the box can always be answered;
// - default button OK, else Yes, else Retry (else none: Enter presses the focused
//   button, which is the first one); Escape presses Cancel, else No, else OK, and with
//   none of them closes the box with result 2;
// - placed with its top-left corner at the given screen coordinates; a negative
//   coordinate is left to the default placement, which centres the box over its parent
//   (the main window) or, without a visible parent, over the screen.  The box is kept
//   inside the screen's available area, so that a question asked near an edge is never
//   out of reach;
// - Ctrl+C beeps and puts the box as plain text on the clipboard (see ClipboardText);
//   when the text cannot be placed there, an error box "Cannot open clipboard" follows.
//   Qt's clipboard always opens, so the check is whether the clipboard reads back what
//   was written (a platform without clipboard, or another program taking it at once);
// - Help calls the help handler with the help context and keeps the box open.  The
//   workbench has no help file, so without a handler an information box names the
//   topic and says that no help is available for it.
// exec() returns the result code of the pressed button, 2 when closed otherwise.

#include <functional>

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "core/userdialogs.h"

class QPushButton;
class QTextLayout;

// The text of the box: plain text laid out with word wrap and expanded tabs within a
// maximum width; its size hint is the width the text really needs.
class TMessageText : public QWidget {
  Q_OBJECT
public:
  TMessageText(const QString &text, int maxWidth, QWidget *parent = nullptr);
  ~TMessageText() override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  const QString &Text() const { return text_; }
  int LineCount() const; // laid-out lines, wrapped ones included

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void Layout();
  QString text_;
  int maxWidth_;
  QSize size_;
  QList<QTextLayout *> paragraphs_;
};

class TMessageBox : public QDialog {
  Q_OBJECT
public:
  static constexpr int MinButtonWidth = 75; // pixels
  static constexpr int ButtonMargin = 24;   // added to the widest caption

  TMessageBox(const QString &text, int kind, unsigned buttons, int helpContext = 0,
              QWidget *parent = nullptr);

  // Places the box: top-left corner at (x, y) in screen coordinates; a negative
  // coordinate keeps the default one.  Called with (-1, -1) by the constructor.
  void Place(int x, int y);

  QString Caption() const { return windowTitle(); }
  const QString &Text() const { return text_; }
  int Kind() const { return kind_; }
  unsigned ButtonSet() const { return buttons_; }
  int HelpContext() const { return helpContext_; }
  QPushButton *Button(TMsgButton button) const; // nullptr when not shown
  QList<QPushButton *> Buttons() const;          // left to right
  QPushButton *DefaultButton() const;            // nullptr when none
  TMessageText *TextWidget() const { return textWidget_; }
  // The plain text Ctrl+C puts on the clipboard.
  QString ClipboardText() const { return ClipboardText(Caption(), text_, buttons_); }

  // Replaceable actions (the service routes the beep through its own Beep; tests
  // count beeps and make the clipboard fail).  The writer returns false when the
  // text could not be placed on the clipboard.
  void SetBeep(std::function<void()> beep) { beep_ = std::move(beep); }
  void SetClipboardWriter(std::function<bool(const QString &)> writer) { writer_ = std::move(writer); }
  void SetHelpHandler(std::function<void(int)> handler) { help_ = std::move(handler); }

  // Copies the box to the clipboard as Ctrl+C does (beep included).
  void CopyToClipboard();

  // The rules, shared with tests.
  static QString KindCaption(int kind);
  static QString ButtonCaption(TMsgButton button);
  static int ButtonResult(TMsgButton button); // mrNone for Help
  static unsigned DefaultButtonOf(unsigned buttons); // a single bit, 0 for none
  static unsigned EscapeButtonOf(unsigned buttons);  // a single bit, 0 for none
  static int EscapeResult(unsigned buttons);
  static unsigned ShownButtons(unsigned buttons); // known bits; OK for an empty set
  static QString ClipboardText(const QString &caption, const QString &text, unsigned buttons);
  static QString PlainText(QString text); // line breaks to LF
  // Top-left corner for a box of size `box`: (x, y) where not negative, else centred over
  // `over`; then moved inside `screen`.
  static QPoint Placement(QSize box, QRect over, QRect screen, int x, int y);
  // Writes to the system clipboard and reads it back.
  static bool WriteSystemClipboard(const QString &text);

protected:
  void keyPressEvent(QKeyEvent *event) override;

public slots:
  void reject() override; // closing otherwise: result 2

private:
  void HelpClicked();
  QRect ScreenArea() const;

  QString text_;
  int kind_;
  unsigned buttons_;
  int helpContext_;
  TMessageText *textWidget_ = nullptr;
  QList<QPair<TMsgButton, QPushButton *>> buttonList_;
  std::function<void()> beep_;
  std::function<bool(const QString &)> writer_;
  std::function<void(int)> help_;
};
