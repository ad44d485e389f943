#pragma once
// The two services through which every window asks the user something: the message
// box service (kinds, buttons, result codes) and the dialog service (open, save, folder,
// print).  Windows receive them as objects; the workbench installs the real widget
// implementations (src/editor), tests install a scripted responder that checks each
// question and gives the planned answer.

#include <QSizeF>
#include <QString>
#include <QStringList>

// Kinds of message box: caption and icon.
enum TMsgKind : int {
  mkWarning = 0,      // "Warning", exclamation
  mkError = 1,        // "Error", stop sign
  mkInformation = 2,  // "Information", information sign
  mkConfirmation = 3, // "Confirmation", question mark
  mkCustom = 4        // application title, no icon
};

// Button set: a bit per button, shown left to right in bit order.
enum TMsgButton : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
  mbContinue = 1u << 10,
  mbHelp = 1u << 11
};

// Result codes of a message box.
enum TMsgResult : int {
  mrNone = 0,
  mrOK = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
  mrContinue = 11
};

class TMessageService {
public:
  virtual ~TMessageService() = default;
  // A negative x or y leaves that coordinate to the default placement (centred over
  // the main window).  Returns the result code of the button pressed, 2 when the box
  // was closed otherwise.
  virtual int ShowMessageBoxAt(const QString &text, int kind, unsigned buttons,
                               int helpContext, int x, int y) = 0;
  int ShowMessageBox(const QString &text, int kind, unsigned buttons, int helpContext = 0) {
    return ShowMessageBoxAt(text, kind, buttons, helpContext, -1, -1);
  }
  // Shorthands used throughout the workbench.
  void ErrorBox(const QString &text) { ShowMessageBox(text, mkError, mbOK); }
  void InfoBox(const QString &text) { ShowMessageBox(text, mkInformation, mbOK); }
  bool Confirm(const QString &text) { return ShowMessageBox(text, mkConfirmation, mbYes | mbNo) == mrYes; }
  // The application's general error report: an error box naming the failure.
  void ReportFailure(const QString &what) { ErrorBox(what); }
  // The system's warning sound (a not-found search, Ctrl+C in a message box).
  virtual void Beep() {}
};

// What the user chose in a print dialog.
struct TPrintChoice {
  enum Range { AllLines, Selection, Other };
  bool accepted = false;
  Range range = AllLines;
  QString outputFile; // non-empty: print to this PDF file instead of a printer
  QString printerName;
  // The paper chosen in the dialog: its size in millimetres, upright (width below
  // height), and its orientation; an empty size keeps the printer's default paper.
  QSizeF paperSizeMm;
  bool landscape = false;
  int copies = 1;
};

// The kinds of file a file dialog is asked for.  The workbench remembers the folder
// last chosen for each kind and opens the next dialog of that kind there
// (core/workbenchmemory.h); fkNone remembers nothing.
enum TFolderKind : int {
  fkNone = -1,
  fkSource = 0, // KAPL sources
  fkBinary,     // binary and symbol files of the assembler
  fkHex,        // firmware (Intel HEX) files
  fkTables,     // driver chain and microstep table files
  fkProfiles,   // LoadSense profiles
  fkExports,    // exports: spreadsheets, pictures, recordings
  fkKindCount
};

class TDialogService {
public:
  virtual ~TDialogService() = default;
  // Filters are given in the workbench's own form "Text (*.a)|*.a|All files (*.*)|*.*";
  // each returns an empty string when the user cancels.  `kind` says what kind of file
  // is asked for, so that the dialog can start in the folder last used for it.
  virtual QString OpenFileName(const QString &title, const QString &filter,
                               const QString &initialDir = QString(), TFolderKind kind = fkNone) = 0;
  // `preset` is a full or bare file name to preselect; a name ending in "/" is a folder
  // to start in, with no name preselected.
  virtual QString SaveFileName(const QString &title, const QString &filter,
                               const QString &defaultExt, const QString &preset = QString(),
                               TFolderKind kind = fkNone) = 0;
  virtual QString FolderName(const QString &title, const QString &initialDir = QString()) = 0;
  virtual TPrintChoice PrintSetup(const QString &jobTitle, bool selectionOffered) = 0;
};
