#pragma once
// Help / "KAPL reference": a window that browses the reference generated from the
// instruction and parameter tables (modules/kaplreference.h).  The main page lists
// the instructions, the parameter tables and the module types; a module type's link
// shows that type's own page with its parameters one by one, whose link leads back.
// The window is not modal: it stays open beside the editor.

#include <QDialog>

class QPushButton;
class QTextBrowser;
class QUrl;

class TFormKaplReference : public QDialog {
  Q_OBJECT
public:
  explicit TFormKaplReference(QWidget *parent = nullptr);

  // The main page, scrolled to an anchor ("ins-sap") when one is given.
  void ShowMain(const QString &anchor = QString());
  // A module type's page.
  void ShowModule(int moduleType);
  // The module type whose page is on show, -1 on the main page.
  int ShownModule() const { return Module; }

  QTextBrowser *Browser = nullptr;
  QPushButton *BtnClose = nullptr;

private:
  void LinkClicked(const QUrl &url);
  QString MainHtml;
  int Module = -1;
  bool MainShown = false;
};
