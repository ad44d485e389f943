#pragma once
// Running a test case as an unprivileged user.
//
// A refused permission (a read-only file, a folder without write access) refuses
// nobody when the tests run as root, as they do in CI.  Such a case starts with
//
//   void TestX::readOnlyFileRefused() {
//     RUN_AS_UNPRIVILEGED_USER();
//     ... the case, written for an ordinary user ...
//   }
//
// Run by an ordinary user, the macro does nothing and the case runs where it is.  Run
// by root, it runs this very test function (and data row) again in a child process of
// the same test program as user "nobody" (through setpriv), with a home folder of its
// own, and the child's verdict becomes the case's: its failure fails the case (with
// the child's output), its skip skips it.  The case then returns at once in the root
// process.  Only where no unprivileged user exists does the case skip.
//
// UnprivilegedCommand() gives the command line that runs a program as that user, for
// tests that start a child program themselves.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace TestSupport {

struct TUnprivilegedUser {
  bool Exists = false;
  uid_t Uid = 0;
  gid_t Gid = 0;
  QString Name;
};

// The user unprivileged cases run as ("nobody"), when this system has one.
TUnprivilegedUser UnprivilegedUser();

// True when this process runs with root's rights (permissions do not stop it).
bool RunningAsRoot();

// program and arguments prefixed so that they run as the unprivileged user, without
// supplementary groups or capabilities.  Empty when there is no such user.
QStringList UnprivilegedCommand(const QString &program, const QStringList &arguments);

// What RerunAsUnprivilegedUser() did.
struct TRerun {
  enum TKind { Here, Passed, Failed, Skipped };
  TKind Kind = Here;
  QString Message; // the child's output on failure, the reason of a skip
};

// Here when the process is not root (the case runs in this process); otherwise runs
// the current test function and data row in a child as the unprivileged user.
TRerun RerunAsUnprivilegedUser();

} // namespace TestSupport

#define RUN_AS_UNPRIVILEGED_USER()                                                        \
  do {                                                                                    \
    const TestSupport::TRerun rerun_ = TestSupport::RerunAsUnprivilegedUser();            \
    if (rerun_.Kind == TestSupport::TRerun::Here) break;                                  \
    if (rerun_.Kind == TestSupport::TRerun::Skipped) QSKIP(qPrintable(rerun_.Message));   \
    QVERIFY2(rerun_.Kind == TestSupport::TRerun::Passed, qPrintable(rerun_.Message));     \
    return;                                                                               \
  } while (false)
