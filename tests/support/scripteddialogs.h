#pragma once
// TScriptedDialogs: the question responder of the tests.  It stands in for both the
// message box service and the dialog service: a test plans the questions it expects,
// in order, each with its answer; the code under test asks, and the responder checks
// each question against the next planned one and gives the planned answer.
//
// - Every question is recorded (Questions()), planned or not.
// - A question that does not match the next planned one fails the running test
//   (QTest::qFail naming the question and the plan) and takes that planned entry off
//   the plan, so that the questions after it are still checked in step; a question
//   when nothing is planned fails the test too.  Either way the answer is "cancelled":
//   result 2 for a message box, an empty name for a file dialog, a not accepted
//   TPrintChoice for the print dialog.  Failures() lists the failure texts.
// - At the end of the test, VerifyAllAnswered() fails the test when planned questions
//   were never asked (AllAnswered() only tells).
// - Beep() is counted (Beeps()).
//
// A message is matched by its text (exactly, or a QRegularExpression that must match
// somewhere in it), its kind and its button set; the help context and position are
// recorded but not checked.  A dialog is matched by its type and, when the plan names
// one, its title.
//
//   TScriptedDialogs dialogs;
//   dialogs.ExpectConfirm("Do you really want to close it?", false)   // answers No
//          .ExpectSave("/tmp/a.kpl")
//          .ExpectMessage(QRegularExpression("^Cannot open"), mkError, mbOK, mrOK);
//   TFileCommands commands(&dialogs, &dialogs);   // code under test, given both services
//   commands.Run();
//   dialogs.VerifyAllAnswered();
//   QCOMPARE(dialogs.Questions().at(1).title, QString("Save KAPL file"));

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "core/userdialogs.h"

class TScriptedDialogs : public TMessageService, public TDialogService {
public:
  enum TQuestionType { qtMessage, qtOpen, qtSave, qtFolder, qtPrint };

  // One question as it was asked.
  struct TQuestion {
    TQuestionType type = qtMessage;
    QString text;           // message text (empty for dialogs)
    int kind = -1;          // message kind (-1 for dialogs)
    unsigned buttons = 0;   // message buttons
    int helpContext = 0;
    int x = -1, y = -1;     // requested message position
    QString title;          // dialog title, print job title
    QString filter;         // file dialog filter as given
    QString defaultExt;     // save dialog
    QString initial;        // open/folder: initial folder; save: preset name
    TFolderKind folderKind = fkNone; // open/save: the kind of file asked for
    bool selectionOffered = false; // print dialog
  };

  TScriptedDialogs() = default;
  ~TScriptedDialogs() override;
  TScriptedDialogs(const TScriptedDialogs &) = delete;
  TScriptedDialogs &operator=(const TScriptedDialogs &) = delete;

  // Planning; each returns *this for chaining.  `answer` is a TMsgResult code.
  TScriptedDialogs &ExpectMessage(const QString &text, int kind, unsigned buttons, int answer);
  TScriptedDialogs &ExpectMessage(const QRegularExpression &pattern, int kind, unsigned buttons,
                                  int answer);
  TScriptedDialogs &ExpectError(const QString &text);         // kind 1, OK, answered OK
  TScriptedDialogs &ExpectInfo(const QString &text);          // kind 2, OK, answered OK
  TScriptedDialogs &ExpectConfirm(const QString &text, bool yes); // kind 3, Yes+No
  // An empty answer plays the user cancelling; an empty title accepts any title.
  TScriptedDialogs &ExpectOpen(const QString &answer, const QString &title = QString());
  TScriptedDialogs &ExpectSave(const QString &answer, const QString &title = QString());
  TScriptedDialogs &ExpectFolder(const QString &answer, const QString &title = QString());
  TScriptedDialogs &ExpectPrint(const TPrintChoice &answer, const QString &jobTitle = QString());

  // What happened.
  const QList<TQuestion> &Questions() const { return questions_; }
  QStringList Failures() const { return failures_; }
  int Beeps() const { return beeps_; }
  bool AllAnswered() const { return plan_.isEmpty(); }
  int Unanswered() const { return int(plan_.size()); }
  // Fails the running test when planned questions were never asked; returns whether
  // all were asked.  Call it plainly, not inside QVERIFY.
  bool VerifyAllAnswered();
  // Forgets plan, questions, failures and beeps.
  void Reset();

  // TMessageService
  int ShowMessageBoxAt(const QString &text, int kind, unsigned buttons, int helpContext, int x,
                       int y) override;
  void Beep() override { ++beeps_; }
  // TDialogService
  QString OpenFileName(const QString &title, const QString &filter,
                       const QString &initialDir = QString(), TFolderKind kind = fkNone) override;
  QString SaveFileName(const QString &title, const QString &filter, const QString &defaultExt,
                       const QString &preset = QString(), TFolderKind kind = fkNone) override;
  QString FolderName(const QString &title, const QString &initialDir = QString()) override;
  TPrintChoice PrintSetup(const QString &jobTitle, bool selectionOffered) override;

  // A readable one-line description of a question (used in failure texts).
  static QString Describe(const TQuestion &question);

private:
  struct TPlanned {
    TQuestionType type = qtMessage;
    QString text;
    bool isPattern = false;
    QRegularExpression pattern;
    int kind = -1;
    unsigned buttons = 0;
    QString title;
    int answer = mrCancel;
    QString fileAnswer;
    TPrintChoice printAnswer;
  };
  static QString Describe(const TPlanned &planned);
  // Records the question and returns the planned entry it matched, or nullptr after
  // failing the test.  The entry stays valid until the next call.
  const TPlanned *Ask(const TQuestion &question);
  void Fail(const QString &message);

  QList<TPlanned> plan_;
  TPlanned current_;
  QList<TQuestion> questions_;
  QStringList failures_;
  int beeps_ = 0;
};
