/*
 * Decides whether a test case runs in this process or must run again as the "nobody" user, and
 * carries out that rerun. UnprivilegedUser finds the account, UnprivilegedCommand wraps a program
 * in setpriv or, failing that, runuser, and RerunAsUnprivilegedUser ties them together: it makes a
 * private home, copies the test program when others cannot reach it, starts the same test function
 * in a child, and turns the child's exit status and Qt Test output into Passed, Failed or Skipped.
 */
#include "unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// True when user can reach path: every folder above it searchable and the file itself
// executable (for a program) by the user, who is neither its owner nor in its group.
bool ReachableByOthers(const QString &path, bool executable) {
  QString p = QFileInfo(path).absoluteFilePath();
  struct stat st {};
  if (::stat(QFile::encodeName(p).constData(), &st) != 0) return false;
  // Only the bits for others are checked, because the user is taken to be neither owner nor in the
  // group; read access is not checked.
  if (executable && !(st.st_mode & S_IXOTH)) return false;
  // For /root/build/tst this checks /root/build, then /root, then /, and any folder without search
  // for others gives false; the loop ends because the absolute path of "/" is "/" again.
  for (QString dir = QFileInfo(p).absolutePath();; dir = QFileInfo(dir).absolutePath()) {
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (dir == QLatin1String("/")) return true;
  }
}

bool GiveTo(const QString &path, const TUnprivilegedUser &user, mode_t mode) {
  const QByteArray name = QFile::encodeName(path);
  // chmod runs only when chown succeeded, so the mode is set on a path the user already owns.
  return ::chown(name.constData(), user.Uid, user.Gid) == 0 && ::chmod(name.constData(), mode) == 0;
}

} // namespace

TUnprivilegedUser UnprivilegedUser() {
  TUnprivilegedUser user;
  if (const passwd *pw = ::getpwnam("nobody")) {
    // A "nobody" with uid 0 is rejected, because running as it would still bypass every permission
    // check.
    if (pw->pw_uid != 0) {
      user.Exists = true;
      user.Uid = pw->pw_uid;
      user.Gid = pw->pw_gid;
      user.Name = QString::fromLocal8Bit(pw->pw_name);
    }
  }
  return user;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

QStringList UnprivilegedCommand(const QString &program, const QStringList &arguments) {
  const TUnprivilegedUser user = UnprivilegedUser();
  if (!user.Exists) return {};
  const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
  // setpriv sets both real and effective ids, drops supplementary groups and inheritable
  // capabilities; "--" ends its options so arguments that start with "-" reach the program.
  if (!setpriv.isEmpty())
    return QStringList{setpriv,
                       QStringLiteral("--reuid=%1").arg(user.Uid),
                       QStringLiteral("--regid=%1").arg(user.Gid),
                       QStringLiteral("--clear-groups"),
                       QStringLiteral("--inh-caps=-all"),
                       QStringLiteral("--"),
                       program} +
           arguments;
  QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
  // The second search looks only in /usr/sbin and /sbin, for systems where runuser is not on the
  // search path.
  if (runuser.isEmpty()) runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"), {"/usr/sbin", "/sbin"});
  if (!runuser.isEmpty()) return QStringList{runuser, QStringLiteral("-u"), user.Name, QStringLiteral("--"), program} + arguments;
  return {};
}

TRerun RerunAsUnprivilegedUser() {
  TRerun result;
  if (!RunningAsRoot()) return result; // permissions hold here: the case runs as it is
  const TUnprivilegedUser user = UnprivilegedUser();
  if (!user.Exists) {
    result.Kind = TRerun::Skipped;
    result.Message = QStringLiteral("running as root and no unprivileged user exists to run this case as");
    return result;
  }
  auto failed = [&](const QString &why) {
    result.Kind = TRerun::Failed;
    result.Message = why;
    return result;
  };

  // The child's own home (and run-time folder), which only it may use.
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/unprivileged-XXXXXX"));
  // The mode is set after chown, so only the child may enter; the QTemporaryDir removes the folder
  // when this function returns.
  if (!home.isValid() || !GiveTo(home.path(), user, 0700)) return failed(QStringLiteral("cannot make a home folder for the unprivileged user"));

  // The test program, where the user can reach it: a build folder under a private
  // folder (root's home, say) is not, and the program then runs from a copy.
  QString program = QCoreApplication::applicationFilePath();
  // Made even when no copy is needed; it outlives the child and is removed on return.
  QTemporaryDir copyDir(QDir::tempPath() + QStringLiteral("/unprivileged-program-XXXXXX"));
  if (!ReachableByOthers(program, true)) {
    const QString copy = copyDir.filePath(QFileInfo(program).fileName());
    // The folder needs 0755 as well as the file, or the copy would again sit behind a folder
    // others cannot search.
    if (!copyDir.isValid() || !QFile::copy(program, copy) || ::chmod(QFile::encodeName(copyDir.path()).constData(), 0755) != 0 ||
        ::chmod(QFile::encodeName(copy).constData(), 0755) != 0)
      return failed(QStringLiteral("cannot copy the test program where the unprivileged user reaches it"));
    program = copy;
  }

  QString testCase = QString::fromLatin1(QTest::currentTestFunction());
  // "function:tag" is the Qt Test argument that selects a single data row.
  if (const char *tag = QTest::currentDataTag(); tag && *tag) testCase += QLatin1Char(':') + QString::fromLocal8Bit(tag);
  const QStringList command = UnprivilegedCommand(program, {testCase});
  if (command.isEmpty()) {
    result.Kind = TRerun::Skipped;
    result.Message = QStringLiteral("running as root and neither setpriv nor runuser is installed");
    return result;
  }

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  child.setProcessEnvironment(env);
  // The current folder is kept only when the user can reach it; otherwise the child starts in its
  // private home.
  child.setWorkingDirectory(ReachableByOthers(QDir::currentPath(), false) ? QDir::currentPath() : home.path());
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(command.first(), command.mid(1));
  if (!child.waitForStarted(30000)) return failed(QStringLiteral("%1 did not start: %2").arg(command.first(), child.errorString()));
  if (!child.waitForFinished(240000)) {
    // After the timeout the child is killed and waited for so that it is reaped before the
    // temporary folders go.
    child.kill();
    child.waitForFinished();
    return failed(QStringLiteral("as user %1: the case did not end within 4 minutes").arg(user.Name));
  }
  const QString output = QString::fromLocal8Bit(child.readAll());
  const QString header = QStringLiteral("as user %1 (%2):\n").arg(user.Name, command.join(QLatin1Char(' ')));
  if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) return failed(header + output);
  // Qt Test prints one line per verdict; a skip in the child skips the case here.
  QStringList skips;
  bool passed = false;
  // A zero exit alone is not enough: a PASS line naming "::function" proves that the argument
  // really selected and ran this case.
  for (const QString &line : output.split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("SKIP   :"))) skips << line;
    if (line.startsWith(QLatin1String("PASS   :")) && line.contains(QLatin1String("::") + QString::fromLatin1(QTest::currentTestFunction())))
      passed = true;
  }
  // Any SKIP line wins over a PASS, so a child that skipped one row makes the whole case skip.
  if (!skips.isEmpty()) {
    result.Kind = TRerun::Skipped;
    result.Message = QStringLiteral("as user %1: %2").arg(user.Name, skips.join(QLatin1Char(' ')).simplified());
    return result;
  }
  if (!passed) return failed(header + QStringLiteral("the case did not run:\n") + output);
  result.Kind = TRerun::Passed;
  return result;
}

} // namespace TestSupport
