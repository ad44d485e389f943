#include "core/fileio.h"
#include "core/nosigpipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileIO {

namespace {

QString SystemText(int err) { return qt_error_string(err); }

// Qt leaves some failures (a temporary file that cannot be given its name) at
// "Unknown error"; the C library's text for errno then names the reason.
QString Reason(const QFileDevice &f, int err) {
  const QString qt = f.errorString();
  if (!qt.isEmpty() && qt != QLatin1String("Unknown error")) return qt;
  return err != 0 ? SystemText(err) : qt;
}

bool Fail(QString *error, const QString &text) {
  if (error) *error = text;
  return false;
}

// Writes all of bytes to fd; false with errno set.
bool WriteAll(int fd, const QByteArray &bytes) {
  const char *p = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// A device, FIFO or socket: written where it is.  A FIFO is opened without waiting,
// so one without a reader fails at once (ENXIO) instead of blocking; a reader that goes
// away while the bytes are written fails the write (EPIPE) instead of ending the program.
bool WriteSpecial(const QString &target, const QByteArray &bytes, QString *error) {
  const QByteArray name = QFile::encodeName(target);
  const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return Fail(error, err == ENXIO ? QStringLiteral("Nothing reads from this FIFO") : SystemText(err));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const TNoSigPipe noSigPipe;
  const bool ok = WriteAll(fd, bytes);
  const int err = errno;
  ::close(fd);
  return ok ? true : Fail(error, SystemText(err));
}

// A regular file with several names: overwritten in place.  The new length is
// reserved first, so that a full disk is noticed before the old contents change.
bool WriteInPlace(const QString &target, const QByteArray &bytes, QString *error) {
  const QByteArray name = QFile::encodeName(target);
  const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Fail(error, SystemText(errno));
  auto failed = [&](int err) {
    ::close(fd);
    return Fail(error, SystemText(err));
  };
  if (!bytes.isEmpty()) {
    const int r = ::posix_fallocate(fd, 0, off_t(bytes.size()));
    if (r != 0 && r != EOPNOTSUPP && r != EINVAL) return failed(r);
  }
  if (!WriteAll(fd, bytes)) return failed(errno);
  if (::ftruncate(fd, off_t(bytes.size())) != 0) return failed(errno);
  if (::fsync(fd) != 0) return failed(errno);
  if (::close(fd) != 0) return Fail(error, SystemText(errno));
  return true;
}

bool WriteReplacing(const QString &target, const QByteArray &bytes, QString *error) {
  QSaveFile f(target);
  errno = 0;
  if (!f.open(QIODevice::WriteOnly)) return Fail(error, Reason(f, errno));
  errno = 0;
  // A write the file system cuts short (a full disk, a size limit) may show only in
  // the flush; commit() alone would then rename the cut file over the old one.
  if (f.write(bytes) != bytes.size() || !f.flush()) {
    const QString why = Reason(f, errno);
    f.cancelWriting();
    return Fail(error, why);
  }
  errno = 0;
  if (!f.commit()) return Fail(error, Reason(f, errno));
  return true;
}

} // namespace

bool ReadRegularFile(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &error) {
  // The system's reason when the file cannot be reached: missing, or behind a folder
  // that may not be searched, or a loop of links.
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) {
    error = SystemText(path.isEmpty() ? ENOENT : errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = SystemText(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = QStringLiteral("It is not a regular file");
    return false;
  }
  const QString tooLarge = QStringLiteral("It is larger than %1").arg(SizeText(maxBytes));
  if (st.st_size > maxBytes) {
    error = tooLarge;
    return false;
  }
  // Opened without waiting, and checked again once open: a file swapped for a FIFO in
  // between is refused instead of waited on.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = SystemText(errno);
    return false;
  }
  QFile f;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    error = S_ISREG(st.st_mode) ? SystemText(errno) : QStringLiteral("It is not a regular file");
    ::close(fd);
    return false;
  }
  // Read in pieces up to the end: the file may have grown since it was measured, and
  // memory is taken only for what is there, never for the whole limit.
  bytes.clear();
  bytes.reserve(qsizetype(st.st_size));
  char piece[64 * 1024];
  for (;;) {
    const qint64 n = f.read(piece, sizeof piece);
    if (n < 0) {
      error = f.errorString();
      bytes.clear();
      return false;
    }
    if (n == 0) return true;
    bytes.append(piece, n);
    if (bytes.size() > maxBytes) {
      bytes.clear();
      error = tooLarge;
      return false;
    }
  }
}

QString WriteTarget(const QString &path) {
  QFileInfo info(path);
  for (int depth = 0; info.isSymLink(); ++depth) {
    if (depth == 40) return path;
    info.setFile(info.symLinkTarget());
  }
  return info.filePath() == path ? path : info.absoluteFilePath();
}

bool WriteFile(const QString &path, const QByteArray &bytes, QString *error) {
  const QString target = WriteTarget(path);
  const QByteArray name = QFile::encodeName(target);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    if (errno != ENOENT) return Fail(error, SystemText(errno));
    return WriteReplacing(target, bytes, error);
  }
  if (S_ISDIR(st.st_mode)) return Fail(error, SystemText(EISDIR));
  if (!S_ISREG(st.st_mode)) return WriteSpecial(target, bytes, error);
  // The rename needs only the folder's permission: a file the user may not write
  // would be replaced all the same.  It is refused, as a shell's ">" refuses it.
  if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0) return Fail(error, SystemText(errno));
  if (st.st_nlink > 1) return WriteInPlace(target, bytes, error);
  return WriteReplacing(target, bytes, error);
}

bool SameFile(const QString &a, const QString &b) {
  struct stat sa {}, sb {};
  if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // At least one does not exist yet: compare where each would be written, with the
  // existing folders above them resolved.
  auto resolved = [](const QString &p) {
    const QFileInfo t(WriteTarget(p));
    const QString dir = QFileInfo(t.absolutePath()).canonicalFilePath();
    return dir.isEmpty() ? QDir::cleanPath(t.absoluteFilePath()) : QDir(dir).filePath(t.fileName());
  };
  return resolved(a) == resolved(b);
}

QString SizeText(qint64 bytes) {
  if (bytes >= MiB && bytes % MiB == 0) return QStringLiteral("%1 MiB").arg(bytes / MiB);
  if (bytes >= KiB && bytes % KiB == 0) return QStringLiteral("%1 KiB").arg(bytes / KiB);
  return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace FileIO
