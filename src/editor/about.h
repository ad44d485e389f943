#pragma once
// The About window ("About the KAPL IDE"): a fixed-size window with the title "KAPL",
// the subtitle "Integrated Development Environment", the makers' line and "Version "
// with the version text.  The project has no web address of its own, so the window
// names none (an invented one would send users nowhere).
//
// The version text comes from the program's four-part file version (the project
// version of the build): the text up to and including the first full stop and the one
// character after it, then, skipping the character after that, the characters up to
// the next full stop, never the text's last character; a result of three characters
// gets a "0".  So 2.3.2.0 shows as "2.32" and 2.3.0.0 as "2.30".  A version without a
// full stop is shown as it is; without a version the label reads "Version " alone.
//
// Wiring in the main window (created once at start):
//   About = new TFormAbout(ProgramFileVersion(), this);
//   InstallCommand("About", [this] { About->exec(); });

#include <QDialog>

class QLabel;
class QPushButton;

// The four-part version of the program as built ("2.3.2.0").
QString ProgramFileVersion();
// The version text of the About window for a file version.
QString AboutVersionText(const QString &fileVersion);

class TFormAbout : public QDialog {
  Q_OBJECT
public:
  explicit TFormAbout(const QString &fileVersion = ProgramFileVersion(), QWidget *parent = nullptr);
  QLabel *LblTitle = nullptr;
  QLabel *LblSubtitle = nullptr;
  QLabel *LblMaker = nullptr;
  QLabel *LblVersion = nullptr;
  QPushButton *BtnOK = nullptr;
};
