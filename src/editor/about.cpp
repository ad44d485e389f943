/*
 * Builds the About window and the version text it shows. ProgramFileVersion supplies the version,
 * AboutVersionText shortens it, and the constructor puts the result into the Version label below
 * the title lines.
 */
#include "editor/about.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef KAPL_FILE_VERSION
// Without a build-time version the literal is empty, so ProgramFileVersion falls back to the
// application's version.
#define KAPL_FILE_VERSION ""
#endif

QString ProgramFileVersion() {
  const QString built = QStringLiteral(KAPL_FILE_VERSION);
  return built.isEmpty() ? QCoreApplication::applicationVersion() : built;
}

QString AboutVersionText(const QString &fileVersion) {
  const qsizetype dot = fileVersion.indexOf(QLatin1Char('.'));
  if (dot < 0)
    return fileVersion;
  QString result = fileVersion.left(dot + 2);
  // Skip the character after the digit that follows the first full stop, then take
  // the characters up to the next full stop, never the last one of the text.
  for (qsizetype i = dot + 3; i < fileVersion.size() - 1 && fileVersion[i] != QLatin1Char('.'); ++i)
    result += fileVersion[i];
  // Only a one-digit first part can give three characters: "2.3" becomes "2.30", while "10.2"
  // stays at four characters and gets no zero.
  if (result.size() == 3)
    result += QLatin1Char('0');
  return result;
}

TFormAbout::TFormAbout(const QString &fileVersion, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FormAbout"));
  setWindowTitle(QStringLiteral("About the KAPL IDE"));
  setModal(true);

  LblTitle = new QLabel(QStringLiteral("KAPL"), this);
  LblTitle->setObjectName(QStringLiteral("LblTitle"));
  QFont big = LblTitle->font();
  big.setPointSizeF(big.pointSizeF() * 3);
  big.setBold(true);
  LblTitle->setFont(big);
  LblSubtitle = new QLabel(QStringLiteral("Integrated Development Environment"), this);
  LblSubtitle->setObjectName(QStringLiteral("LblSubtitle"));
  QFont sub = LblSubtitle->font();
  sub.setPointSizeF(sub.pointSizeF() * 1.3);
  LblSubtitle->setFont(sub);
  LblMaker = new QLabel(QStringLiteral("Made by the KAPL workbench developers"), this);
  LblMaker->setObjectName(QStringLiteral("LblMaker"));
  LblVersion = new QLabel(QStringLiteral("Version ") + AboutVersionText(fileVersion), this);
  LblVersion->setObjectName(QStringLiteral("LblVersion"));
  BtnOK = new QPushButton(QStringLiteral("&OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  // Being the default button, OK is pressed by Enter.
  BtnOK->setDefault(true);
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);

  auto *layout = new QVBoxLayout(this);
  for (QLabel *label : {LblTitle, LblSubtitle})
    layout->addWidget(label, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  for (QLabel *label : {LblMaker, LblVersion})
    layout->addWidget(label, 0, Qt::AlignHCenter);
  layout->addSpacing(8);
  layout->addWidget(BtnOK, 0, Qt::AlignHCenter);
  // The window is pinned to the layout's size hint and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}
