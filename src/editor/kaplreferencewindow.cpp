/*
 * Shows the generated KAPL reference in a non-modal browser window and follows its links itself.
 * The browser does not open links. LinkClicked sends a module-page link to ShowModule and a '#'
 * link to ShowMain with that anchor. Module and MainShown record what is on show, so the main page
 * is loaded again only when it is not already displayed.
 */
#include "editor/kaplreferencewindow.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "modules/kaplreference.h"

TFormKaplReference::TFormKaplReference(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormKaplReference"));
  setWindowTitle(QStringLiteral("KAPL reference"));
  setModal(false);
  Browser = new QTextBrowser(this);
  Browser->setObjectName(QStringLiteral("Browser"));
  Browser->setOpenLinks(false);
  connect(Browser, &QTextBrowser::anchorClicked, this, &TFormKaplReference::LinkClicked);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  BtnClose = buttons->button(QDialogButtonBox::Close);
  BtnClose->setObjectName(QStringLiteral("BtnClose"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(Browser);
  layout->addWidget(buttons);
  resize(900, 700);
  ShowMain();
}

void TFormKaplReference::ShowMain(const QString &anchor) {
  // The main page's HTML is built once and kept, while a module page is built again on every
  // visit.
  if (MainHtml.isEmpty()) MainHtml = ReferenceHtml(KaplReferenceDocument(true));
  if (Module != -1 || !MainShown) {
    Browser->setHtml(MainHtml);
    Module = -1;
    MainShown = true;
  }
  // Without an anchor the page goes back to its top, even when it was already shown.
  if (anchor.isEmpty()) Browser->verticalScrollBar()->setValue(0);
  else Browser->scrollToAnchor(anchor);
}

void TFormKaplReference::ShowModule(int moduleType) {
  Browser->setHtml(ReferenceHtml(ModuleReferenceDocument(moduleType)));
  Browser->verticalScrollBar()->setValue(0);
  Module = moduleType;
}

void TFormKaplReference::LinkClicked(const QUrl &url) {
  const QString link = url.toString();
  const QString scheme = QLatin1String(ModulePageScheme);
  if (link.startsWith(scheme)) {
    bool ok = false;
    // The text after the scheme must parse as a whole integer; otherwise the click does nothing.
    const int type = link.mid(scheme.size()).toInt(&ok);
    if (ok) ShowModule(type);
  } else if (link.startsWith(QLatin1Char('#'))) {
    ShowMain(link.mid(1));
  }
}
